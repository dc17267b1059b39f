// Shapes shared by the fake backend and its command modules.
import type { FakeBackend } from './backend';

export type CommandArgs = Record<string, unknown>;

export interface RecordedCall {
  id: number;
  cmd: string;
  args: CommandArgs;
}

/** Thrown by a command handler: the call fails with this value (normally a text). */
export class CommandFailure {
  constructor(readonly error: unknown) {}
}

export type CommandHandler = (args: CommandArgs, backend: FakeBackend) => unknown;
export type CommandModule = Readonly<Record<string, CommandHandler>>;

