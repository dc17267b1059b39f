// @vitest-environment jsdom
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { Layer } from '../../src/pages/catalogue/Layer';
import { focusableIn } from '../../src/shell/focus-trap';
import { isTabKey, nextFocusIndex } from '../../src/shell/focus-trap.logic';

let container: HTMLElement;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  render(null, container);
  container.remove();
});

type Open = { dialog: boolean; error: boolean; busy: boolean };
let setOpen: (open: Open) => void = () => {};

// A page with a card behind, a dialog with three buttons, an error dialog above it and a busy
// layer without any button.
function Page() {
  const [open, set] = useState<Open>({ dialog: false, error: false, busy: false });
  setOpen = set;
  return (
    <div>
      <button type="button" id="card">
        Карта
      </button>
      <button type="button" id="other">
        Другая карта
      </button>
      {open.busy ? (
        <Layer level="z-50" label="Занято">
          <p>Проверяем…</p>
        </Layer>
      ) : null}
      {open.dialog ? (
        <Layer level="z-50" label="Диалог">
          <button type="button" id="close">
            ×
          </button>
          <button type="button" id="install">
            Установить
          </button>
          <button type="button" id="cancel">
            Отмена
          </button>
        </Layer>
      ) : null}
      {open.error ? (
        <Layer level="z-[55]" label="Ошибка">
          <button type="button" id="error-close">
            Закрыть
          </button>
        </Layer>
      ) : null}
    </div>
  );
}

const focused = (): string => (document.activeElement as HTMLElement | null)?.id || document.activeElement?.getAttribute('aria-label') || '';

function tab(shift = false): void {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true }));
}

async function show(open: Partial<Open>): Promise<void> {
  await act(() => setOpen({ dialog: false, error: false, busy: false, ...open }));
}

test('focus moves into a dialog, Tab and Shift+Tab stay inside, and it returns to the opener', async () => {
  await act(() => render(<Page />, container));
  document.getElementById('card')!.focus();
  await show({ dialog: true });
  expect(focused()).toBe('close');
  const walk: string[] = [];
  for (let i = 0; i < 4; i += 1) {
    tab();
    walk.push(focused());
  }
  expect(walk).toEqual(['install', 'cancel', 'close', 'install']);
  tab(true);
  tab(true);
  expect(focused()).toBe('cancel');
  await show({});
  expect(focused()).toBe('card');
});

test('focus sent behind an open dialog comes back into it', async () => {
  await act(() => render(<Page />, container));
  document.getElementById('card')!.focus();
  await show({ dialog: true });
  document.getElementById('other')!.focus();
  expect(focused()).toBe('close');
});

test('a busy layer without buttons holds the focus itself; the dialog that replaces it returns to the card', async () => {
  await act(() => render(<Page />, container));
  document.getElementById('card')!.focus();
  await show({ busy: true });
  expect(focused()).toBe('Занято');
  tab();
  tab(true);
  expect(focused()).toBe('Занято');
  // The answer closes the busy layer and opens the dialog in one render.
  await show({ dialog: true });
  expect(focused()).toBe('close');
  await show({});
  expect(focused()).toBe('card');
});

test('only the topmost layer takes the keyboard; closing it returns into the layer below', async () => {
  await act(() => render(<Page />, container));
  document.getElementById('card')!.focus();
  await show({ dialog: true });
  tab();
  expect(focused()).toBe('install');
  await show({ dialog: true, error: true });
  expect(focused()).toBe('error-close');
  tab();
  expect(focused()).toBe('error-close');
  document.getElementById('cancel')!.focus();
  expect(focused()).toBe('error-close');
  await show({ dialog: true });
  expect(focused()).toBe('install');
  await show({});
  expect(focused()).toBe('card');
  // With no layer left, Tab is the browser's again.
  const event = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
  document.activeElement!.dispatchEvent(event);
  expect(event.defaultPrevented).toBe(false);
});

// Shift+Tab as each engine names it: WebKitGTK gets GDK's ISO_Left_Tab for it, which it names
// "Unidentified", and only the key's code tells it.
const TAB_FORMS = [
  ['Tab', 'Tab'],
  ['Unidentified', 'Tab'],
] as const;

function press(key: string, code: string, shift: boolean): void {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent('keydown', { key, code, shiftKey: shift, bubbles: true, cancelable: true }));
}

// A dialog whose last controls cannot take focus: hidden, in a hidden box, invisible, disabled.
function DialogWithHiddenEnd() {
  return (
    <Layer level="z-50" label="Диалог">
      <button type="button" id="first">
        Закрыть диалог
      </button>
      <button type="button" id="last">
        Отмена
      </button>
      <button type="button" hidden>
        Скрытая
      </button>
      <div style={{ display: 'none' }}>
        <a href="#/x">Ссылка</a>
      </div>
      <button type="button" style={{ visibility: 'hidden' }}>
        Невидимая
      </button>
      <button type="button" disabled>
        Недоступная
      </button>
    </Layer>
  );
}

test.each(TAB_FORMS)('key %s, code %s: Shift+Tab wraps from the first control to the last that can take focus, Tab back', async (key, code) => {
  await act(() => render(<DialogWithHiddenEnd />, container));
  expect(focused()).toBe('first');
  press(key, code, true);
  expect(focused()).toBe('last');
  press(key, code, true);
  expect(focused()).toBe('first');
  press(key, code, true);
  press(key, code, false);
  expect(focused()).toBe('first');
});

test('what can take focus', () => {
  const rows: [string, string, boolean][] = [
    ['a button', '<button>x</button>', true],
    ['a link', '<a href="#/">x</a>', true],
    ['a link without an address', '<a>x</a>', false],
    ['a field', '<input>', true],
    ['a hidden field', '<input type="hidden">', false],
    ['a disabled button', '<button disabled>x</button>', false],
    ['a button of a disabled fieldset', '<fieldset disabled><button>x</button></fieldset>', false],
    ['a hidden button', '<button hidden>x</button>', false],
    ['a button in a hidden box', '<div style="display:none"><button>x</button></div>', false],
    ['an invisible button', '<button style="visibility:hidden">x</button>', false],
    ['a button in an invisible box', '<div style="visibility:hidden"><button>x</button></div>', false],
    ['a visible button in an invisible box', '<div style="visibility:hidden"><button style="visibility:visible">x</button></div>', true],
    ['a button under inert', '<div inert><button>x</button></div>', false],
    ['a box with a tab stop', '<div tabindex="0">x</div>', true],
    ['a box that only a script focuses', '<div tabindex="-1">x</div>', false],
  ];
  for (const [name, markup, takes] of rows) {
    container.innerHTML = markup;
    expect(focusableIn(container).length, name).toBe(takes ? 1 : 0);
  }
});

test('isTabKey', () => {
  const rows: [string, string, string, boolean][] = [
    ['Tab', 'Tab', 'Tab', true],
    ['Shift+Tab in WebKitGTK', 'Unidentified', 'Tab', true],
    ['Escape', 'Escape', 'Escape', false],
    ['another unnamed key', 'Unidentified', 'Lang1', false],
  ];
  for (const [name, key, code, want] of rows) expect(isTabKey(key, code), name).toBe(want);
});

test('nextFocusIndex', () => {
  const rows: [string, number, number, boolean, number][] = [
    ['forwards', 3, 0, false, 1],
    ['forwards from the last wraps', 3, 2, false, 0],
    ['backwards', 3, 2, true, 1],
    ['backwards from the first wraps', 3, 0, true, 2],
    ['from outside, forwards, the first', 3, -1, false, 0],
    ['from outside, backwards, the last', 3, -1, true, 2],
    ['a single control stays', 1, 0, true, 0],
  ];
  for (const [name, count, at, backwards, want] of rows) expect(nextFocusIndex(count, at, backwards), name).toBe(want);
});
