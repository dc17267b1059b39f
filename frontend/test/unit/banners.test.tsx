// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';

const { unlistened } = vi.hoisted(() => ({ unlistened: [] as string[] }));

vi.mock('../../src/ipc/bridge', async (importOriginal) => {
  const bridge = await importOriginal<typeof import('../../src/ipc/bridge')>();
  return {
    ...bridge,
    listen: (event: string, handler: (payload: unknown) => void) => {
      const stop = bridge.listen(event, handler);
      return () => {
        unlistened.push(event);
        stop();
      };
    },
  };
});

const { UpdateBanners } = await import('../../src/shell/UpdateBanners');

let container: HTMLElement;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  render(null, container);
  container.remove();
});

const found = {
  app_id: '1',
  title: 'Сбер',
  bundle_id: 'ru.sber',
  installed_version: '1.0',
  remote_version: '2.0',
  in_store: true,
  app_store_id: null,
  min_ios: null,
};

test('the bar shows an announced update and stops listening when it goes away', async () => {
  await act(() => render(<UpdateBanners />, container));
  expect(container.innerHTML).toBe('');
  await act(() => window.__dravinDispatch!('app-update-found', found));
  expect(container.textContent).toContain('Доступно обновление Сбер');
  await act(() => render(null, container));
  expect(unlistened.sort()).toEqual(['app-update-found', 'install-progress', 'ota-available', 'ota-progress']);
  // An event after the end reaches no handler and fails nothing.
  window.__dravinDispatch!('app-update-found', found);
  expect(container.innerHTML).toBe('');
});
