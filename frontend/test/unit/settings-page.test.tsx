// @vitest-environment jsdom
// The Settings page against the fake backend: a cache folder the backend refuses never locks the
// form, and a form that could not be read is never saved.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { SettingsPage } from '../../src/pages/settings/SettingsPage';
import { setDetailedErrors } from '../../src/shell/errors';
import { FakeBackend, type FakeBackendOptions } from '../fake-backend';
import { DOWNLOADS_DIR_NOT_ABSOLUTE } from '../fake-backend/commands/cache';

let container: HTMLElement;

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const saveButton = () =>
  [...container.querySelectorAll('button')].find((button) => button.textContent?.trim() === 'Сохранить') as HTMLButtonElement | undefined;
const byTestId = (id: string) => container.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
const DENIED = 'Недостаточно прав для выполнения операции. Проверьте доступ к файлу или папке.';

async function openPage(options: FakeBackendOptions): Promise<FakeBackend> {
  const backend = new FakeBackend(options).install(window);
  await act(() => render(<SettingsPage />, container));
  for (let i = 0; i < 5; i += 1) await settle();
  return backend;
}

async function typeFolder(value: string): Promise<void> {
  const field = container.querySelector('input[name="downloads_dir"]') as HTMLInputElement;
  field.value = value;
  await act(() => {
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  // jsdom lays nothing out and has no scrollIntoView; the message box calls it.
  Element.prototype.scrollIntoView = () => {};
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  render(null, container);
  container.remove();
  document.documentElement.className = 'dark';
  setDetailedErrors(false);
  delete window.webkit;
});

test.each([
  ['a blank cache folder', { settings: { downloads_dir: '' } }, DOWNLOADS_DIR_NOT_ABSOLUTE],
  ['a relative cache folder', { settings: { downloads_dir: 'ipa-cache' } }, DOWNLOADS_DIR_NOT_ABSOLUTE],
  [
    'a cache folder that cannot be listed',
    { failures: { get_cache_size: 'Permission denied (os error 13)', list_cached_ipas: 'Permission denied (os error 13)' } },
    DENIED,
  ],
])('%s: the failure stays in the cache section and the folder can be repaired', async (_name, options, shown) => {
  const backend = await openPage(options);
  expect(byTestId('settings-loader')).toBeNull();
  expect(byTestId('cache-error')).toBe(shown);
  expect(byTestId('cache-size')).toBe('—');
  expect(byTestId('settings-message')).toBeNull();
  expect(saveButton()!.disabled).toBe(false);

  await typeFolder('/media/ipa-cache');
  await act(() => saveButton()!.click());
  for (let i = 0; i < 5; i += 1) await settle();
  expect(byTestId('settings-message')).toBe('Настройки сохранены');
  expect(backend.callsOf('save_settings').map((call) => (call.args.settings as { downloads_dir: string }).downloads_dir)).toEqual([
    '/media/ipa-cache',
  ]);
});

test('settings that could not be read are never saved over', async () => {
  const backend = await openPage({ failures: { get_settings: 'Повреждён файл настроек: x' } });
  expect(byTestId('settings-message')).toBe('Повреждён файл настроек.');
  expect(byTestId('cache-error')).toBeNull();
  await typeFolder('/media/ipa-cache');
  expect(saveButton()!.disabled).toBe(true);
  expect(backend.callsOf('save_settings')).toEqual([]);
  expect(backend.callsOf('get_ipatool_random_passphrase')).toEqual([]);
});
