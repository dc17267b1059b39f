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
  label?: string;
  children: ComponentChildren;
}

/** A full-window layer over the sidebar and the title bar, centring its panel; the keyboard stays inside. */
export function Layer({ level, look = 'bg-black/70 backdrop-blur-md', onOutsidePress, label, children }: LayerProps) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  return (
    <div
      ref={ref}
      tabIndex={-1}
      role="dialog"
      aria-modal="true"
      aria-label={label}
      data-no-drag
      class={`fixed inset-0 ${level} flex items-center justify-center p-6 outline-none ${look}`}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onOutsidePress?.();
      }}
    >
      {children}
    </div>
  );
}
