import type { ComponentChildren } from 'preact';
import { DRAG_REGION_ATTRIBUTE, startDragging } from '../ipc/window';

// Presses on these keep their own meaning and never move the window.
const INTERACTIVE = 'button, a, input, textarea, select, label, [data-no-drag]';

function onPress(event: MouseEvent): void {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  if (event.target.closest(INTERACTIVE)) return;
  // A press on the region element itself is the drag-region marker's (see ipc/window.ts), which
  // also turns a double press into maximise; starting a second drag here would be redundant.
  if (event.target === event.currentTarget) return;
  event.preventDefault();
  startDragging().catch(() => {});
}

export interface DragRegionProps {
  class?: string;
  children?: ComponentChildren;
}

/** An area of the window that moves the window when pressed. */
export function DragRegion({ class: className = '', children }: DragRegionProps) {
  const marker = { [DRAG_REGION_ATTRIBUTE]: 'true' };
  return (
    <div {...marker} class={`cursor-grab active:cursor-grabbing ${className}`} onMouseDown={onPress}>
      {children}
    </div>
  );
}
