import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusTrap } from '../../shell/focus-trap';

export interface LayerProps {
  /** Stacking class, e.g. "z-50". */
  level: string;
  /** Dimming and blur classes of the layer. */
  look?: string;
  /** A mouse-button press on the layer itself, outside its panel; none while nothing may close it. */
  onOutsidePress?: () => void;
  /** Escape while this is the topmost layer; none while nothing may close it. */
  onEscape?: () => void;
  /** Over the content area only: the sidebar and the title bar stay usable beside it. */
  besideShell?: boolean;
  label?: string;
  children: ComponentChildren;
}

// The shell's sidebar is 236 px wide and its title bar 44 px high.
const OVER_WINDOW = 'inset-0';
const OVER_CONTENT = 'bottom-0 left-[236px] right-0 top-11';
const SHELL_PARTS = '.app-sidebar, .app-header';

/** A full-window layer over the sidebar and the title bar, centring its panel; the keyboard stays inside. */
export function Layer({ level, look = 'bg-black/70 backdrop-blur-md', onOutsidePress, onEscape, besideShell = false, label, children }: LayerProps) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, { onEscape, alongside: besideShell ? SHELL_PARTS : undefined });
  return (
    <div
      ref={ref}
      tabIndex={-1}
      role="dialog"
      aria-modal={besideShell ? undefined : 'true'}
      aria-label={label}
      data-no-drag
      class={`fixed ${besideShell ? OVER_CONTENT : OVER_WINDOW} ${level} flex items-center justify-center p-6 outline-none ${look}`}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onOutsidePress?.();
      }}
    >
      {children}
    </div>
  );
}
