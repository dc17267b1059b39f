// A stand-in for the native side: answers the bridge's messages from an in-memory state, records
// every call, can hold a call open and can send events. Installed as
// window.webkit.messageHandlers.dravin, the page cannot tell it from the real bridge.
import type { AppSettings, AppVersionInfo } from '../../src/api/types';
import type { BridgeEnvelope, BridgeRequest } from '../../src/ipc/bridge';
import { accountCommands, defaultAccountState, type AccountState } from './commands/account';
import { appCommands } from './commands/app';
import { cacheCommands, defaultCacheState, type CacheState } from './commands/cache';
import { defaultDevicesState, deviceCommands, type DevicesState } from './commands/devices';
import { defaultJobsState, jobCommands, type JobsState } from './commands/jobs';
import { pluginCommands } from './commands/plugins';
import { settingsCommands } from './commands/settings';
import { defaultUpdateState, updateCommands, type UpdateState } from './commands/update';
import { CommandFailure, type CommandHandler, type CommandModule, type RecordedCall } from './types';

export type { CommandArgs, CommandHandler, CommandModule, RecordedCall } from './types';

export interface WindowState {
  minimized: boolean;
  maximized: boolean;
  closeRequests: number;
  dragging: number;
}

export interface FakeState {
  settings: AppSettings;
  defaultExportsDir: string;
  versionInfo: AppVersionInfo;
  randomPassphrase: string | null;
  window: WindowState;
  dialogAnswers: (string | string[] | null)[];
  devices: DevicesState;
  account: AccountState;
  jobs: JobsState;
  cache: CacheState;
  update: UpdateState;
}

export interface FakeBackendOptions {
  state?: Partial<FakeState>;
  settings?: Partial<AppSettings>;
  /** Commands that fail with the given value until cleared. */
  failures?: Record<string, unknown>;
  /** Further command modules, for pages that need more commands; later ones win. */
  modules?: CommandModule[];
}

export function defaultSettings(): AppSettings {
  return {
    downloads_dir: '/home/user/.local/share/app.brevano.dravin/downloads',
    exports_dir: '',
    theme: 'dark',
    auto_update: true,
    lite_design: false,
    detailed_errors: false,
    lite_static_loaders: true,
    lite_reduce_motion: true,
    lite_simple_scrolling: true,
    lite_disable_blur: true,
    lite_disable_shadows: true,
    lite_flat_backgrounds: true,
    ipatool_keychain_mode: 'random',
    ipatool_keychain_passphrase: null,
    selected_device_udid: null,
  };
}

export function defaultState(): FakeState {
  return {
    settings: defaultSettings(),
    defaultExportsDir: '/home/user/Downloads/Dravin',
    versionInfo: { version: '1.0.1', build: '1', beta: true },
    randomPassphrase: null,
    window: { minimized: false, maximized: false, closeRequests: 0, dragging: 0 },
    dialogAnswers: [],
    devices: defaultDevicesState(),
    account: defaultAccountState(),
    jobs: defaultJobsState(),
    cache: defaultCacheState(),
    update: defaultUpdateState(),
  };
}

interface PendingHold {
  cmd: string;
  gate: Promise<{ fail: boolean; error?: unknown }>;
  open: (outcome: { fail: boolean; error?: unknown }) => void;
  notifyArrived: (call: RecordedCall) => void;
}

export interface Hold {
  /** Resolves when the held call has arrived. */
  readonly arrived: Promise<RecordedCall>;
  /** Lets the call run against the state as it is then. */
  release(): void;
  /** Answers the call with this failure instead. */
  fail(error: unknown): void;
}

// What crosses the bridge is JSON: the page never shares an object with the fake.
function throughJson<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

export class FakeBackend {
  readonly calls: RecordedCall[] = [];
  /** Requests that broke the bridge contract (shape or id order); tests expect none. */
  readonly protocolErrors: string[] = [];
  state: FakeState;
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly failures = new Map<string, unknown>();
  private readonly holds: PendingHold[] = [];
  private counter = 0;
  private lastId = 0;

  constructor(options: FakeBackendOptions = {}) {
    const base = defaultState();
    this.state = { ...base, ...options.state, settings: { ...base.settings, ...options.state?.settings, ...options.settings } };
    const pageModules = [deviceCommands, accountCommands, jobCommands, cacheCommands, updateCommands];
    for (const module of [pluginCommands, appCommands, settingsCommands, ...pageModules, ...(options.modules ?? [])]) this.use(module);
    for (const [cmd, error] of Object.entries(options.failures ?? {})) this.failWith(cmd, error);
  }

  use(module: CommandModule): this {
    for (const [cmd, handler] of Object.entries(module)) this.handlers.set(cmd, handler);
    return this;
  }

  failWith(cmd: string, error: unknown): this {
    this.failures.set(cmd, error);
    return this;
  }

  clearFailure(cmd: string): this {
    this.failures.delete(cmd);
    return this;
  }

  /** Holds the next call of `cmd` open until the returned hold is released or failed. */
  hold(cmd: string): Hold {
    let open!: PendingHold['open'];
    let notifyArrived!: PendingHold['notifyArrived'];
    const gate = new Promise<{ fail: boolean; error?: unknown }>((resolve) => (open = resolve));
    const arrived = new Promise<RecordedCall>((resolve) => (notifyArrived = resolve));
    this.holds.push({ cmd, gate, open, notifyArrived });
    return {
      arrived,
      release: () => open({ fail: false }),
      fail: (error) => open({ fail: true, error }),
    };
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  /** A text unique within this backend, shaped like a UUID version 4. */
  nextUuid(): string {
    this.counter += 1;
    return `00000000-0000-4000-8000-${this.counter.toString(16).padStart(12, '0')}`;
  }

  /** Sends an event as the native side does; without a page listener it is dropped. */
  emit(event: string, payload: unknown, target: Window = window): void {
    target.__dravinDispatch?.(event, throughJson(payload));
  }

  async handle(message: unknown): Promise<BridgeEnvelope> {
    const request = this.checkRequest(message);
    if (!request) return { ok: false, error: 'invalid request' };
    const call: RecordedCall = throughJson({ id: request.id, cmd: request.cmd, args: request.args });
    this.calls.push(call);

    const holdIndex = this.holds.findIndex((hold) => hold.cmd === call.cmd);
    if (holdIndex >= 0) {
      const [hold] = this.holds.splice(holdIndex, 1);
      hold!.notifyArrived(call);
      const outcome = await hold!.gate;
      if (outcome.fail) return { ok: false, error: throughJson(outcome.error) };
    }
    if (this.failures.has(call.cmd)) return { ok: false, error: throughJson(this.failures.get(call.cmd)) };

    const handler = this.handlers.get(call.cmd);
    // The native dispatcher's answer to a name it does not know.
    if (!handler) return { ok: false, error: `command ${call.cmd} not found` };
    try {
      const value = await handler(call.args, this);
      return { ok: true, value: throughJson(value) };
    } catch (failure) {
      if (failure instanceof CommandFailure) return { ok: false, error: throughJson(failure.error) };
      throw failure;
    }
  }

  install(target: Window = window): this {
    target.webkit = { messageHandlers: { dravin: { postMessage: (message: BridgeRequest) => this.handle(message) } } };
    return this;
  }

  private checkRequest(message: unknown): BridgeRequest | null {
    const request = message as Partial<BridgeRequest> | null;
    const problem =
      typeof request !== 'object' || request === null
        ? 'request is not an object'
        : !Number.isInteger(request.id) || (request.id as number) <= this.lastId
          ? `request id ${String(request.id)} does not follow ${this.lastId}`
          : typeof request.cmd !== 'string'
            ? 'request has no command name'
            : typeof request.args !== 'object' || request.args === null || Array.isArray(request.args)
              ? `request ${request.cmd} has no argument object`
              : null;
    if (problem) {
      this.protocolErrors.push(problem);
      return null;
    }
    this.lastId = request!.id as number;
    return request as BridgeRequest;
  }
}
