import type { CommandName } from '../api/commands';
import { invoke, type CommandArgs } from '../ipc/bridge';
import { COMMAND_FAILED_TEXT, friendlyError } from './errors';

/**
 * Calls one backend command. Resolves with its result as received; rejects with an Error whose
 * message is already the friendly text. Only a failure text of the backend is mapped as such:
 * any other failure value, a failure of the bridge itself included, is a command that failed
 * with something other than a text. No retry, no time-out.
 */
export async function callCommand<T = unknown>(command: CommandName, args?: CommandArgs): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (failure) {
    throw new Error(friendlyError(typeof failure === 'string' ? failure : COMMAND_FAILED_TEXT));
  }
}

function textForm(value: unknown): string {
  try {
    return String(value);
  } catch {
    // An object without a text form (no prototype) reads like any other object.
    return Object.prototype.toString.call(value);
  }
}

/** The text a page shows for whatever its error handler caught. */
export function errorText(caught: unknown): string {
  return friendlyError(caught instanceof Error ? caught.message : textForm(caught));
}
