// Keeps the keyboard inside the topmost open layer (a dialog, a panel or a busy overlay): the
// page behind stays dimmed but focusable otherwise, and Enter would press its cards. Focus moves
// into a layer when it opens and returns to what had it when the layer closes. Escape is the
// topmost layer's way out, where it has one.
import { useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';
import { isTabKey, nextFocusIndex } from './focus-trap.logic';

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

// Marks a control that the trap focused for a key. WebKitGTK gives focus moved by a script no
// :focus-visible, so without the mark a control reached by Tab in a layer would draw no ring.
const RING_MARK = 'data-focus-ring';

// Whether the element is drawn: no box of it or above it is display:none, and it is visible.
function isDrawn(element: HTMLElement): boolean {
  if (getComputedStyle(element).visibility !== 'visible') return false;
  for (let box: Element | null = element; box; box = box.parentElement) {
    if (getComputedStyle(box).display === 'none') return false;
  }
  return true;
}

/** The controls inside `region` that can take the focus now, in document order. */
export function focusableIn(region: ParentNode): HTMLElement[] {
  return Array.from(region.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => !element.matches(':disabled') && !element.closest('[inert]') && isDrawn(element),
  );
}

function focusByKey(element: HTMLElement): void {
  if (!element.hasAttribute(RING_MARK)) {
    element.setAttribute(RING_MARK, '');
    element.addEventListener('blur', () => element.removeAttribute(RING_MARK), { once: true });
  }
  element.focus();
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
  return regions(layer).flatMap(focusableIn);
}

function focusInto(layer: OpenLayer): void {
  (focusableIn(layer.element)[0] ?? layer.element).focus();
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
  if (!isTabKey(event.key, event.code)) return;
  // Moved by hand, so that Tab never reaches the page, whatever holds the focus now (an element
  // that a re-render removed leaves it on the body).
  event.preventDefault();
  const list = focusables(layer);
  if (list.length === 0) {
    layer.element.focus();
    return;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  focusByKey(list[nextFocusIndex(list.length, at, event.shiftKey)]!);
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
