// Small building blocks of the Settings page.
import { FolderOpen, type LucideIcon } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

export function SectionHeading({ Icon, title }: { Icon: LucideIcon; title: string }) {
  return (
    <h2 class="flex items-center gap-2 text-sm font-bold text-slate-100">
      <Icon size={16} class="text-brand-300" />
      {title}
    </h2>
  );
}

export function ChoiceButton({
  selected,
  onClick,
  children,
  class: extra = '',
}: {
  selected: boolean;
  onClick: () => void;
  children: ComponentChildren;
  class?: string;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      class={`rounded-xl border px-4 py-3 transition-colors ${extra} ${
        selected
          ? 'border-brand-400/60 bg-brand-500/10 text-brand-300'
          : 'border-white/[0.08] text-slate-500 hover:border-white/15'
      }`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** A row whose whole text toggles its checkbox. */
export function SwitchRow({
  label,
  hint,
  checked,
  onChange,
  class: extra = '',
  hintClass = 'text-slate-500',
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  class?: string;
  hintClass?: string;
}) {
  return (
    <label class={`flex cursor-pointer items-center justify-between gap-4 ${extra}`}>
      <span class="min-w-0">
        <span class="block text-sm font-medium text-slate-200">{label}</span>
        {hint ? <span class={`mt-0.5 block text-xs ${hintClass}`}>{hint}</span> : null}
      </span>
      <input
        type="checkbox"
        class="h-4 w-4 shrink-0 accent-brand-500"
        checked={checked}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
    </label>
  );
}

export function FolderField({
  value,
  onInput,
  onPick,
  tooltip,
  name,
}: {
  value: string;
  onInput: (value: string) => void;
  onPick: () => void;
  tooltip?: string;
  name: string;
}) {
  return (
    <div class="mt-2 flex gap-2">
      <input class="field" name={name} value={value} onInput={(event) => onInput(event.currentTarget.value)} />
      <button
        type="button"
        class="btn-secondary h-11 w-11 shrink-0 p-0"
        title={tooltip}
        aria-label={tooltip ?? 'Выбрать папку кэша'}
        onClick={onPick}
      >
        <FolderOpen size={16} />
      </button>
    </div>
  );
}

/**
 * The answer to an action, drawn in the section of its control and brought into view there (the
 * page is taller than a small window). One longer than a part of the window scrolls in its box,
 * from its first line. Drawn afresh for every answer, so that a repeated text is seen to be new.
 */
export function MessageBox({ text, class: extra = '' }: { text: string; class?: string }) {
  const box = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    box.current?.scrollIntoView({ block: 'nearest' });
  }, []);
  return (
    <p
      ref={box}
      class={`dravin-message-in max-h-[40vh] scroll-m-3 overflow-y-auto whitespace-pre-line break-words rounded-xl border border-white/[0.08] px-4 py-3 text-sm text-slate-300 ${extra}`}
      data-testid="settings-message"
    >
      {text}
    </p>
  );
}
