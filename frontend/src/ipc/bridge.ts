// The page side of the native bridge. Calls go to the one script-message handler "dravin", whose
// reply is always a resolved envelope; events arrive through window.__dravinDispatch, which the
// backend evaluates in the page.

export type CommandArgs = Record<string, unknown>;

export interface BridgeRequest {
  id: number;
  cmd: string;
  args: CommandArgs;
}

export type BridgeEnvelope = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface NativeMessageHandler {
  postMessage(message: BridgeRequest): Promise<unknown>;
}

export type EventHandler<T = unknown> = (payload: T) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { dravin?: NativeMessageHandler } };
    __dravinDispatch?: (event: string, payload: unknown) => void;
  }
}

let nextRequestId = 1;

function isEnvelope(reply: unknown): reply is BridgeEnvelope {
  return typeof reply === 'object' && reply !== null && typeof (reply as { ok?: unknown }).ok === 'boolean';
}

/**
 * A failure of the bridge itself, not of a command: no native bridge, a reply that is no
 * envelope, or a rejection of the native promise. It is no failure text of the backend, so
 * callCommand words it as a command that failed with something other than a text.
 */
export class BridgeFailure extends Error {
  constructor(detail: string) {
    super(detail);
    this.name = 'BridgeFailure';
  }
}

function rejectionDetail(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  try {
    return String(reason);
  } catch {
    return 'the native promise was rejected';
  }
}

/**
 * Calls a backend command or a framework operation ("plugin:…"). Resolves with the command's
 * value; rejects with the bare failure value of an ok:false envelope as sent, or with a
 * BridgeFailure when the bridge itself failed.
 */
export function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.dravin;
  if (!handler) return Promise.reject(new BridgeFailure('the native bridge is not available'));
  const request: BridgeRequest = { id: nextRequestId++, cmd, args };
  let reply: Promise<unknown>;
  try {
    reply = Promise.resolve(handler.postMessage(request));
  } catch (error) {
    return Promise.reject(new BridgeFailure(rejectionDetail(error)));
  }
  return reply.then(
    (envelope) => {
      if (!isEnvelope(envelope)) throw new BridgeFailure('malformed reply from the native bridge');
      if (envelope.ok) return envelope.value as T;
      throw envelope.error;
    },
    (reason: unknown) => {
      throw new BridgeFailure(rejectionDetail(reason));
    },
  );
}

interface Registration {
  handler: EventHandler<never>;
}

const listeners = new Map<string, Registration[]>();

/** Follows one event; the returned function stops following it (calling it twice is harmless). */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): () => void {
  const registration: Registration = { handler: handler as EventHandler<never> };
  listeners.set(event, [...(listeners.get(event) ?? []), registration]);
  return () => {
    const remaining = (listeners.get(event) ?? []).filter((entry) => entry !== registration);
    if (remaining.length > 0) listeners.set(event, remaining);
    else listeners.delete(event);
  };
}

function dispatch(event: string, payload: unknown): void {
  // A copy, so that a handler that unlistens does not make the next one miss this event.
  for (const { handler } of [...(listeners.get(event) ?? [])]) {
    try {
      (handler as EventHandler<unknown>)(payload);
    } catch (error) {
      // One faulty handler must not keep the event from the others.
      console.error(error);
    }
  }
}

window.__dravinDispatch = dispatch;
