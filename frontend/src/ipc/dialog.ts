import { invoke } from './bridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/**
 * Shows the native file or folder dialog. Resolves with the chosen path, a list of paths when
 * `multiple` is set, or null when the user cancels; a failure reaches the caller unchanged.
 */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}
