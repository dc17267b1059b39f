import { Maximize2, Minus, X } from 'lucide-preact';
import { close, minimize, toggleMaximize } from '../ipc/window';
import { DragRegion } from './DragRegion';
import { WindowButton } from './WindowButton';

export function TitleBar() {
  return (
    <header class="app-header flex h-11 shrink-0 items-stretch">
      <DragRegion class="min-w-0 flex-1" />
      <WindowButton label="Свернуть" onPress={minimize}>
        <Minus size={16} />
      </WindowButton>
      {/* One label and one icon for both states: the page does not track maximisation. */}
      <WindowButton label="Развернуть" onPress={toggleMaximize}>
        <Maximize2 size={15} strokeWidth={1.75} />
      </WindowButton>
      <WindowButton label="Закрыть" onPress={close} danger>
        <X size={17} />
      </WindowButton>
    </header>
  );
}
