// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { BridgeFailure, invoke, listen } from '../../src/ipc/bridge';
import { openDialog } from '../../src/ipc/dialog';
import { close, internalToggleMaximize, minimize, startDragging, toggleMaximize } from '../../src/ipc/window';
import { callCommand, errorText } from '../../src/shell/call-command';
import { setDetailedErrors } from '../../src/shell/errors';

// The texts as the error rules word them.
const COMMAND_FAILED = 'Не удалось выполнить команду';
const NO_RUSSIAN_LINE = 'Не удалось выполнить операцию. Повторите попытку.';
const TOOK_TOO_LONG = 'Операция заняла слишком много времени. Проверьте подключение и повторите попытку.';
import { FakeBackend } from '../fake-backend';

let backend: FakeBackend;

beforeEach(() => {
  backend = new FakeBackend().install(window);
});

afterEach(() => {
  setDetailedErrors(false);
  delete window.webkit;
});

describe('invoke', () => {
  test('posts {id, cmd, args} with increasing ids and answers the value', async () => {
    const posted: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        dravin: {
          postMessage: (message) => {
            posted.push(message);
            return Promise.resolve({ ok: true, value: { answer: message.cmd } });
          },
        },
      },
    };
    await expect(invoke('get_settings')).resolves.toEqual({ answer: 'get_settings' });
    await invoke('select_device', { udid: 'abc' });
    const [first, second] = posted as { id: number; cmd: string; args: unknown }[];
    expect(first).toMatchObject({ cmd: 'get_settings', args: {} });
    expect(second).toMatchObject({ cmd: 'select_device', args: { udid: 'abc' } });
    expect(Number.isInteger(first!.id)).toBe(true);
    expect(second!.id).toBeGreaterThan(first!.id);
  });

  test.each([
    ['an ok:false envelope', () => Promise.resolve({ ok: false, error: 'Задача не найдена' }), 'Задача не найдена'],
    ['a non-text error as sent', () => Promise.resolve({ ok: false, error: { code: 7 } }), { code: 7 }],
  ])('rejects with %s', async (_name, reply, expected) => {
    window.webkit = { messageHandlers: { dravin: { postMessage: reply as () => Promise<unknown> } } };
    await expect(invoke('get_settings')).rejects.toEqual(expected);
  });

  test.each([
    ['a rejected reply', () => Promise.reject(new Error('handler gone')), 'handler gone'],
    ['a rejected reply with a text', () => Promise.reject('handler gone'), 'handler gone'],
    ['a throwing handler', () => { throw new Error('no handler'); }, 'no handler'],
    ['a malformed reply', () => Promise.resolve('nonsense'), 'malformed reply from the native bridge'],
  ])('rejects with a bridge failure for %s', async (_name, reply, detail) => {
    window.webkit = { messageHandlers: { dravin: { postMessage: reply as () => Promise<unknown> } } };
    const failure = await invoke('get_settings').catch((caught: unknown) => caught);
    expect(failure).toBeInstanceOf(BridgeFailure);
    expect((failure as Error).message).toBe(detail);
  });

  test('rejects with a bridge failure when there is no native bridge', async () => {
    delete window.webkit;
    await expect(invoke('get_settings')).rejects.toBeInstanceOf(BridgeFailure);
  });
});

describe('callCommand and errorText', () => {
  test('answers the value as received', async () => {
    await expect(callCommand('get_app_version_info')).resolves.toEqual({ version: '1.0.1', build: '1', beta: true });
  });

  test('a text failure becomes an Error with the friendly text', async () => {
    backend.failWith('get_settings', 'Operation timed out');
    await expect(callCommand('get_settings')).rejects.toThrow(new Error(TOOK_TOO_LONG));
  });

  test('a non-text failure is "Не удалось выполнить команду", also with detailed errors', async () => {
    setDetailedErrors(true);
    backend.failWith('get_settings', { kind: 'panic' });
    await expect(callCommand('get_settings')).rejects.toThrow(new Error(COMMAND_FAILED));
  });

  test.each([
    ['no native bridge', undefined],
    ['a malformed reply', () => Promise.resolve('nonsense')],
    ['a rejected native promise with a text', () => Promise.reject('timed out')],
    ['a rejected native promise with an Error', () => Promise.reject(new Error('timed out'))],
  ])('a failure of the bridge itself is "Не удалось выполнить команду": %s', async (_name, reply) => {
    if (reply) window.webkit = { messageHandlers: { dravin: { postMessage: reply as () => Promise<unknown> } } };
    else delete window.webkit;
    await expect(callCommand('get_settings')).rejects.toThrow(new Error(COMMAND_FAILED));
    setDetailedErrors(true);
    await expect(callCommand('get_settings')).rejects.toThrow(new Error(COMMAND_FAILED));
  });

  test('with detailed errors the backend text comes through trimmed', async () => {
    setDetailedErrors(true);
    backend.failWith('get_settings', '  Operation timed out (os error 110)\n');
    await expect(callCommand('get_settings')).rejects.toThrow(new Error('Operation timed out (os error 110)'));
  });

  test.each([
    ['an Error', new Error('timed out'), TOOK_TOO_LONG],
    ['a text', 'Задача не найдена', 'Задача не найдена'],
    ['an object', { message: 'Задача' }, NO_RUSSIAN_LINE],
    ['an object without prototype', Object.create(null), NO_RUSSIAN_LINE],
    ['undefined', undefined, NO_RUSSIAN_LINE],
  ])('errorText of %s', (_name, caught, expected) => {
    expect(errorText(caught)).toBe(expected);
  });
});

describe('events', () => {
  test('reach every listener until it unlistens; unknown events are dropped', () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = listen('install-progress', first);
    const stopSecond = listen('install-progress', second);
    backend.emit('install-progress', { job_id: 'a' });
    stopFirst();
    stopFirst();
    backend.emit('install-progress', { job_id: 'b' });
    backend.emit('ota-progress', { percent: 5 });
    expect(first.mock.calls).toEqual([[{ job_id: 'a' }]]);
    expect(second.mock.calls).toEqual([[{ job_id: 'a' }], [{ job_id: 'b' }]]);
    stopSecond();
    expect(() => window.__dravinDispatch!('install-progress', {})).not.toThrow();
  });

  test('a failing listener does not keep the event from the next one', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    const stopFaulty = listen('ota-progress', () => {
      throw new Error('faulty');
    });
    const stopAfter = listen('ota-progress', after);
    backend.emit('ota-progress', { percent: 1 });
    expect(after).toHaveBeenCalledWith({ percent: 1 });
    stopFaulty();
    stopAfter();
  });
});

describe('framework operations', () => {
  test.each([
    [minimize, 'plugin:window|minimize', { label: 'main' }],
    [toggleMaximize, 'plugin:window|toggle_maximize', { label: 'main' }],
    [close, 'plugin:window|close', { label: 'main' }],
    [startDragging, 'plugin:window|start_dragging', { label: 'main' }],
    [internalToggleMaximize, 'plugin:window|internal_toggle_maximize', {}],
  ])('%o calls %s with %o', async (operation, cmd, args) => {
    await operation();
    expect(backend.calls.map(({ cmd, args }) => ({ cmd, args }))).toEqual([{ cmd, args }]);
  });

  test('openDialog passes its options unchanged and answers the choice', async () => {
    backend.state.dialogAnswers.push('/home/user/app.ipa');
    const options = { multiple: false, filters: [{ name: 'IPA', extensions: ['ipa'] }] };
    await expect(openDialog(options)).resolves.toBe('/home/user/app.ipa');
    await expect(openDialog()).resolves.toBeNull();
    expect(backend.callsOf('plugin:dialog|open').map((call) => call.args)).toEqual([{ options }, { options: {} }]);
  });

  test('a press on a drag-region marker drags, a double press toggles maximise', () => {
    const region = document.createElement('div');
    region.setAttribute('data-dravin-drag-region', 'true');
    const inner = document.createElement('span');
    region.append(inner);
    document.body.append(region);
    const press = (target: Element, init: MouseEventInit) =>
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, ...init }));
    press(region, { button: 0, detail: 1 });
    press(region, { button: 0, detail: 2 });
    press(region, { button: 2, detail: 1 });
    press(inner, { button: 0, detail: 1 });
    expect(backend.calls.map((call) => call.cmd)).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|internal_toggle_maximize',
    ]);
    region.remove();
  });
});
