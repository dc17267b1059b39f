// Settings and the App Store client's key, with the backend's refusals.
import type { AppSettings } from '../../../src/api/types';
import type { FakeBackend } from '../backend';
import { CommandFailure, type CommandModule } from '../types';

export const CUSTOM_KEY_MISSING = 'Укажите свой ключ ipatool или выберите режим «Рандом»';
export const RANDOM_KEY_ONLY_IN_RANDOM_MODE = 'Случайный ключ доступен только в режиме «Рандом»';
export const REGENERATE_ONLY_IN_RANDOM_MODE = 'Новый случайный ключ можно создать только в режиме «Рандом»';

function normaliseTheme(theme: unknown): string {
  const value = typeof theme === 'string' ? theme.trim().toLowerCase() : '';
  return value === 'light' || value === 'system' ? value : 'dark';
}

function normaliseKeyMode(mode: unknown): string {
  const value = typeof mode === 'string' ? mode.trim().toLowerCase() : '';
  return value === 'custom' ? 'custom' : 'random';
}

function randomKey(backend: FakeBackend): string {
  const stored = backend.state.randomPassphrase?.trim();
  if (stored) return stored;
  backend.state.randomPassphrase = backend.nextUuid();
  return backend.state.randomPassphrase;
}

export const settingsCommands: CommandModule = {
  get_settings: (_args, backend) => {
    const settings = backend.state.settings;
    return settings.exports_dir.trim() === '' ? { ...settings, exports_dir: backend.state.defaultExportsDir } : settings;
  },

  save_settings: (args, backend) => {
    const incoming = args.settings as AppSettings | undefined;
    if (typeof incoming !== 'object' || incoming === null) {
      throw new CommandFailure('invalid args `settings` for command `save_settings`: missing required key settings');
    }
    const settings: AppSettings = { ...incoming };
    if (typeof settings.exports_dir !== 'string' || settings.exports_dir.trim() === '') {
      settings.exports_dir = backend.state.defaultExportsDir;
    }
    settings.theme = normaliseTheme(settings.theme);
    settings.ipatool_keychain_mode = normaliseKeyMode(settings.ipatool_keychain_mode);
    if (settings.ipatool_keychain_mode === 'custom') {
      if (!settings.ipatool_keychain_passphrase?.trim()) throw new CommandFailure(CUSTOM_KEY_MISSING);
    } else {
      settings.ipatool_keychain_passphrase = null;
      randomKey(backend);
    }
    backend.state.settings = settings;
    return null;
  },

  get_ipatool_random_passphrase: (_args, backend) => {
    if (backend.state.settings.ipatool_keychain_mode !== 'random') {
      throw new CommandFailure(RANDOM_KEY_ONLY_IN_RANDOM_MODE);
    }
    return randomKey(backend);
  },

  regenerate_ipatool_random_passphrase: (_args, backend) => {
    if (backend.state.settings.ipatool_keychain_mode !== 'random') {
      throw new CommandFailure(REGENERATE_ONLY_IN_RANDOM_MODE);
    }
    backend.state.randomPassphrase = backend.nextUuid();
    return backend.state.randomPassphrase;
  },
};
