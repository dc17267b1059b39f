// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { AppShell } from '../../src/shell/AppShell';
import { friendlyError, setDetailedErrors } from '../../src/shell/errors';
import { loadedAfterRestart, RESTART_NOTICE_TEXT } from '../../src/shell/RestartNotice';
import { isRoutePath, pathFromHash } from '../../src/shell/routes';
import { FakeBackend } from '../fake-backend';

let container: HTMLElement;

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const heading = () => container.querySelector('h1')?.textContent;
const versionLabel = () => container.querySelector('aside')?.textContent ?? '';

beforeEach(() => {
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

describe('route table', () => {
  test.each([
    ['', '/'],
    ['#', '/'],
    ['#/', '/'],
    ['#/devices', '/devices'],
    ['#/settings/', '/settings/'],
  ])('fragment %j is path %j', (hash, path) => {
    expect(pathFromHash(hash)).toBe(path);
  });

  test.each([
    ['/', true],
    ['/devices', true],
    ['/account', true],
    ['/installs', true],
    ['/settings', true],
    ['/settings/', false],
    ['/Devices', false],
    ['devices', false],
    ['/catalog', false],
  ])('%s is a route: %s', (path, known) => {
    expect(isRoutePath(path)).toBe(known);
  });
});

describe('AppShell', () => {
  test('an unknown route shows the catalogue and replaces the history entry', async () => {
    new FakeBackend().install(window);
    window.history.replaceState(null, '', '#/nowhere');
    const entries = window.history.length;
    await act(() => render(<AppShell />, container));
    expect(window.location.hash).toBe('#/');
    expect(window.history.length).toBe(entries);
    expect(heading()).toBe('Каталог');
  });

  test('the two start-up calls run side by side and apply their answers', async () => {
    const backend = new FakeBackend({
      settings: { theme: 'light', detailed_errors: true },
      state: { versionInfo: { version: '9.9.9', build: '2', beta: false } },
    }).install(window);
    const settings = backend.hold('get_settings');
    window.history.replaceState(null, '', '#/');
    await act(() => render(<AppShell />, container));
    await settings.arrived;
    await settle();
    // The version arrives while the settings are still on their way.
    expect(versionLabel()).toContain('Beta 9.9.9');
    expect(document.documentElement.className).toBe('dark');
    expect(friendlyError('timed out')).not.toBe('timed out');

    settings.release();
    await settle();
    expect(document.documentElement.classList.contains('light')).toBe(true);
    expect(friendlyError('timed out')).toBe('timed out');
    // The start page makes its own calls; the shell's are these two.
    const pageCalls = ['fetch_catalog', 'get_device_info'];
    const shellCalls = backend.calls.map((call) => call.cmd).filter((cmd) => !pageCalls.includes(cmd));
    expect(shellCalls.sort()).toEqual(['get_app_version_info', 'get_settings']);
  });

  test('failed start-up calls keep the dark theme, detailed errors off and the built-in version', async () => {
    new FakeBackend({ failures: { get_settings: 'Повреждён файл настроек: x', get_app_version_info: 'boom' } }).install(window);
    await act(() => render(<AppShell />, container));
    await settle();
    expect(versionLabel()).toContain('Beta 1.0.1');
    expect(document.documentElement.className).toBe('dark');
    expect(friendlyError('timed out')).not.toBe('timed out');
  });

  test('a job queued from the banner while the Installs page is shown is listed there', async () => {
    const backend = new FakeBackend().install(window);
    window.history.replaceState(null, '', '#/installs');
    await act(() => render(<AppShell />, container));
    await settle();
    expect(container.querySelector('[data-testid="jobs-empty"]')).not.toBeNull();
    const lists = backend.callsOf('list_install_jobs').length;

    backend.emit('app-update-found', {
      app_id: '1',
      title: 'Сбер',
      bundle_id: 'ru.sber',
      installed_version: '1.0',
      remote_version: '2.0',
      in_store: true,
      app_store_id: '492224193',
      min_ios: null,
    });
    await settle();
    const update = [...container.querySelectorAll('.update-banner button')].find((button) => button.textContent === 'Обновить');
    await act(() => (update as HTMLButtonElement).click());
    for (let i = 0; i < 3; i += 1) await settle();

    expect(window.location.hash).toBe('#/installs');
    expect(container.querySelector('.update-banner')).toBeNull();
    expect(backend.callsOf('list_install_jobs').length).toBe(lists + 1);
    expect([...container.querySelectorAll('[data-testid="job-card"] h3')].map((title) => title.textContent)).toEqual(['Сбер']);
  });
});

describe('notice after the window loaded the page again', () => {
  const notice = () => container.querySelector('.restart-notice');

  afterEach(() => {
    window.history.replaceState(null, '', window.location.pathname);
  });

  test.each([
    ['?restarted=1', true],
    ['?restarted=0', false],
    ['?restarted', false],
    ['', false],
    ['?other=1&restarted=1', true],
  ])('query %j marks a reload: %s', (search, marked) => {
    expect(loadedAfterRestart(search)).toBe(marked);
  });

  test('a reloaded page says so on the route it showed, makes its start-up calls again, and hides the notice', async () => {
    const backend = new FakeBackend().install(window);
    window.history.replaceState(null, '', '?restarted=1#/installs');
    await act(() => render(<AppShell />, container));
    await settle();
    expect(notice()?.textContent).toBe(RESTART_NOTICE_TEXT);
    expect(heading()).toBe('Установки');
    expect(backend.callsOf('get_settings').length).toBe(1);
    expect(backend.callsOf('list_install_jobs').length).toBeGreaterThan(0);

    await act(() => (notice()!.querySelector('button[aria-label="Скрыть"]') as HTMLButtonElement).click());
    expect(notice()).toBeNull();
  });

  test('a page loaded at start shows no notice', async () => {
    new FakeBackend().install(window);
    window.history.replaceState(null, '', window.location.pathname + '#/');
    await act(() => render(<AppShell />, container));
    await settle();
    expect(notice()).toBeNull();
  });
});
