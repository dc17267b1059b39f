// @vitest-environment jsdom
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { Layer } from '../../src/pages/catalogue/Layer';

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
