// Operations on the page's own window, each naming the window by its label. The drag region's
// double press names none: it always acts on the window it came from.
import { invoke } from './bridge';

/** The label of the one window the page is shown in (the configuration's window). */
export const CURRENT_WINDOW_LABEL = 'main';

function windowOperation(name: string, args: Record<string, unknown>): Promise<void> {
  return invoke(`plugin:window|${name}`, args).then(() => undefined);
}

const onThisWindow = { label: CURRENT_WINDOW_LABEL };

export const minimize = (): Promise<void> => windowOperation('minimize', onThisWindow);
export const toggleMaximize = (): Promise<void> => windowOperation('toggle_maximize', onThisWindow);
export const close = (): Promise<void> => windowOperation('close', onThisWindow);
export const startDragging = (): Promise<void> => windowOperation('start_dragging', onThisWindow);
export const internalToggleMaximize = (): Promise<void> => windowOperation('internal_toggle_maximize', {});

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
