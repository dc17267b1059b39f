// Operations on the page's own window. The backend knows which window asked, so they carry no
// arguments.
import { invoke } from './bridge';

function windowOperation(name: string): Promise<void> {
  return invoke(`plugin:window|${name}`, {}).then(() => undefined);
}

export const minimize = (): Promise<void> => windowOperation('minimize');
export const toggleMaximize = (): Promise<void> => windowOperation('toggle_maximize');
export const close = (): Promise<void> => windowOperation('close');
export const startDragging = (): Promise<void> => windowOperation('start_dragging');
export const internalToggleMaximize = (): Promise<void> => windowOperation('internal_toggle_maximize');

/** The marker of a drag region, handled below for presses directly on the marked element. */
export const DRAG_REGION_ATTRIBUTE = 'data-dravin-drag-region';

const ignore = (): void => {};

// The native side injects no page script of its own, so the bridge carries the drag-region
// behaviour: a primary press on the marked element itself drags the window, a double press
// toggles maximisation.
function onDragRegionPress(event: MouseEvent): void {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  const marker = event.target.getAttribute(DRAG_REGION_ATTRIBUTE);
  if (marker === null || marker === 'false') return;
  if (event.detail === 1) {
    event.preventDefault();
    startDragging().catch(ignore);
  } else if (event.detail === 2) {
    event.preventDefault();
    internalToggleMaximize().catch(ignore);
  }
}

document.addEventListener('mousedown', onDragRegionPress);
