// Keeps the keyboard inside the topmost open layer (a dialog, a panel or a busy overlay): the
// page behind stays dimmed but focusable otherwise, and Enter would press its cards. Focus moves
// into a layer when it opens and returns to what had it when the layer closes.
import { useLayoutEffect, type MutableRef } from 'preact/hooks';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** Open layers, the topmost last. */
const layers: HTMLElement[] = [];

function focusables(layer: HTMLElement): HTMLElement[] {
  return Array.from(layer.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => !element.closest('[inert]'));
}

function focusInto(layer: HTMLElement): void {
  (focusables(layer)[0] ?? layer).focus();
}

function onKeyDown(event: KeyboardEvent): void {
  const layer = layers[layers.length - 1];
  if (!layer || event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  // Moved by hand, so that Tab never reaches the page, whatever holds the focus now (an element
  // that a re-render removed leaves it on the body).
  event.preventDefault();
  const list = focusables(layer);
  if (list.length === 0) {
    layer.focus();
    return;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at === -1 ? (event.shiftKey ? list.length - 1 : 0) : (at + step + list.length) % list.length;
  list[next]!.focus();
}

function onFocusIn(event: FocusEvent): void {
  const layer = layers[layers.length - 1];
  if (layer && event.target instanceof Node && !layer.contains(event.target)) focusInto(layer);
}

/** Makes the element of `ref` the topmost layer while the calling component is shown. */
export function useFocusTrap(ref: MutableRef<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const layer = ref.current;
    if (!layer) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (layers.length === 0) {
      document.addEventListener('keydown', onKeyDown, true);
      document.addEventListener('focusin', onFocusIn, true);
    }
    layers.push(layer);
    focusInto(layer);
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      if (layers.length === 0) {
        document.removeEventListener('keydown', onKeyDown, true);
        document.removeEventListener('focusin', onFocusIn, true);
      }
      const below = layers[layers.length - 1];
      // The opener may have gone with the page or with a layer that closed together with this one.
      if (opener?.isConnected && (!below || below.contains(opener))) opener.focus();
      else if (below) focusInto(below);
    };
  }, []);
}
