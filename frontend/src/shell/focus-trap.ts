// Keeps the keyboard inside the topmost open layer (a dialog, a panel or a busy overlay): the
// page behind stays dimmed but focusable otherwise, and Enter would press its cards. Focus moves
// into a layer when it opens and returns to what had it when the layer closes. Escape is the
// topmost layer's way out, where it has one.
import { useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

export interface FocusTrapOptions {
  /** Called for Escape while this layer is the topmost one; without it Escape does nothing. */
  onEscape?: () => void;
  /** Selector of the parts of the window that stay usable beside the layer. */
  alongside?: string;
}

interface OpenLayer {
  element: HTMLElement;
  options: MutableRef<FocusTrapOptions>;
}

/** Open layers, the topmost last. */
const layers: OpenLayer[] = [];

// The layer's own element and the parts beside it, in document order.
function regions(layer: OpenLayer): HTMLElement[] {
  const beside = layer.options.current.alongside;
  const others = beside ? Array.from(document.querySelectorAll<HTMLElement>(beside)) : [];
  return [...others, layer.element].sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

function focusables(layer: OpenLayer): HTMLElement[] {
  return regions(layer)
    .flatMap((region) => Array.from(region.querySelectorAll<HTMLElement>(FOCUSABLE)))
    .filter((element) => !element.closest('[inert]'));
}

function focusInto(layer: OpenLayer): void {
  const inside = Array.from(layer.element.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => !element.closest('[inert]'));
  (inside[0] ?? layer.element).focus();
}

function onKeyDown(event: KeyboardEvent): void {
  const layer = layers[layers.length - 1];
  if (!layer || event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.key === 'Escape') {
    const onEscape = layer.options.current.onEscape;
    if (!onEscape) return;
    event.preventDefault();
    event.stopPropagation();
    onEscape();
    return;
  }
  if (event.key !== 'Tab') return;
  // Moved by hand, so that Tab never reaches the page, whatever holds the focus now (an element
  // that a re-render removed leaves it on the body).
  event.preventDefault();
  const list = focusables(layer);
  if (list.length === 0) {
    layer.element.focus();
    return;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at === -1 ? (event.shiftKey ? list.length - 1 : 0) : (at + step + list.length) % list.length;
  list[next]!.focus();
}

function onFocusIn(event: FocusEvent): void {
  const layer = layers[layers.length - 1];
  const target = event.target;
  if (layer && target instanceof Node && !regions(layer).some((region) => region.contains(target))) focusInto(layer);
}

/** Makes the element of `ref` the topmost layer while the calling component is shown. */
export function useFocusTrap(ref: MutableRef<HTMLElement | null>, options: FocusTrapOptions = {}): void {
  // The latest options, so that Escape calls the handler of the last render.
  const current = useRef(options);
  current.current = options;
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const layer: OpenLayer = { element, options: current };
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
      if (opener?.isConnected && (!below || below.element.contains(opener))) opener.focus();
      else if (below) focusInto(below);
    };
  }, []);
}
