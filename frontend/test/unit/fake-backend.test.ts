// @vitest-environment jsdom
// The fake backend stands in for the native side in every page test, so its own behaviour is
// pinned down here.
import { describe, expect, test } from 'vitest';
import { invoke } from '../../src/ipc/bridge';
import { CUSTOM_KEY_MISSING, defaultSettings, FakeBackend, RANDOM_KEY_ONLY_IN_RANDOM_MODE } from '../fake-backend';

describe('FakeBackend', () => {
  test('a held call answers only when released, with the state at that moment', async () => {
    const backend = new FakeBackend().install(window);
    const hold = backend.hold('get_settings');
    let answered = false;
    const answer = invoke<{ theme: string }>('get_settings').then((settings) => {
      answered = true;
      return settings;
    });
    await hold.arrived;
    await Promise.resolve();
    expect(answered).toBe(false);
    backend.state.settings.theme = 'light';
    hold.release();
    await expect(answer).resolves.toMatchObject({ theme: 'light' });
  });

  test('failures, unknown commands and refused plugins answer as the native side does', async () => {
    const backend = new FakeBackend({ failures: { get_app_version_info: 'Сбой' } }).install(window);
    await expect(invoke('get_app_version_info')).rejects.toBe('Сбой');
    await expect(invoke('no_such_command')).rejects.toBe('command no_such_command not found');
    await expect(invoke('plugin:window|set_size')).rejects.toBeTypeOf('string');
    const held = backend.hold('get_settings');
    const failing = invoke('get_settings');
    held.fail('Повреждён файл настроек: x');
    await expect(failing).rejects.toBe('Повреждён файл настроек: x');
    expect(backend.calls.map((call) => call.cmd)).toEqual([
      'get_app_version_info',
      'no_such_command',
      'plugin:window|set_size',
      'get_settings',
    ]);
  });

  test('save_settings normalises and refuses like the backend', async () => {
    const backend = new FakeBackend().install(window);
    const settings = { ...defaultSettings(), theme: ' LIGHT ', exports_dir: '  ', ipatool_keychain_mode: 'custom' };
    await expect(invoke('save_settings', { settings })).rejects.toBe(CUSTOM_KEY_MISSING);
    await expect(invoke('get_ipatool_random_passphrase')).resolves.toMatch(/^[0-9a-f-]{36}$/);

    await invoke('save_settings', { settings: { ...settings, ipatool_keychain_passphrase: 'secret' } });
    await expect(invoke('get_settings')).resolves.toMatchObject({
      theme: 'light',
      exports_dir: backend.state.defaultExportsDir,
      ipatool_keychain_mode: 'custom',
      ipatool_keychain_passphrase: 'secret',
    });
    await expect(invoke('get_ipatool_random_passphrase')).rejects.toBe(RANDOM_KEY_ONLY_IN_RANDOM_MODE);
  });

  test('records requests that break the bridge contract', async () => {
    const backend = new FakeBackend();
    await backend.handle({ id: 5, cmd: 'get_settings', args: {} });
    await expect(backend.handle({ id: 5, cmd: 'get_settings', args: {} })).resolves.toMatchObject({ ok: false });
    await backend.handle({ id: 6, cmd: 'get_settings' });
    expect(backend.protocolErrors).toHaveLength(2);
  });
});
