import type { ComponentChildren } from 'preact';

export interface WindowButtonProps {
  label: string;
  onPress: () => Promise<void>;
  danger?: boolean;
  children: ComponentChildren;
}

export function WindowButton({ label, onPress, danger = false, children }: WindowButtonProps) {
  const hover = danger
    ? 'hover:bg-red-500/80 hover:text-white'
    : 'hover:bg-black/5 hover:text-theme dark:hover:bg-white/[0.07]';
  return (
    <button
      type="button"
      data-no-drag
      aria-label={label}
      class={`flex h-11 w-12 shrink-0 items-center justify-center text-muted transition-colors ${hover}`}
      // The window's answer carries nothing to show, and a refusal is not the user's concern.
      onClick={() => onPress().catch(() => {})}
    >
      {children}
    </button>
  );
}
