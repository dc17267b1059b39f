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

// A rejection of the native promise itself (not an ok:false envelope) still reaches the page as a
// text, so that it is worded like every other failure.
function rejectionText(reason: unknown): unknown {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return reason;
}

/**
 * Calls a backend command or a framework operation ("plugin:…"). Resolves with the command's
 * value; rejects with the bare failure text (or, for a malformed failure, the value as sent).
 */
export function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.dravin;
  if (!handler) return Promise.reject('the native bridge is not available');
  const request: BridgeRequest = { id: nextRequestId++, cmd, args };
  let reply: Promise<unknown>;
  try {
    reply = Promise.resolve(handler.postMessage(request));
  } catch (error) {
    return Promise.reject(rejectionText(error));
  }
  return reply.then(
    (envelope) => {
      if (!isEnvelope(envelope)) throw 'malformed reply from the native bridge';
      if (envelope.ok) return envelope.value as T;
      throw envelope.error;
    },
    (reason: unknown) => {
      throw rejectionText(reason);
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
