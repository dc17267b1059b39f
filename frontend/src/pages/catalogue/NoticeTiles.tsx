import type { ComponentChildren } from 'preact';
import { FileUp, Rocket, TriangleAlert, type LucideIcon } from 'lucide-preact';

interface NoticeTileProps {
  background: 'bg-amber-gradient' | 'bg-blue-gradient';
  Icon: LucideIcon;
  title: string;
  text: string;
  action?: ComponentChildren;
}

function NoticeTile({ background, Icon, title, text, action }: NoticeTileProps) {
  return (
    <div class={`relative flex min-h-[116px] items-center gap-4 overflow-hidden rounded-2xl px-5 py-4 text-white shadow-panel ${background}`}>
      <div
        aria-hidden="true"
        class="bg-dots halftone-mask pointer-events-none absolute inset-y-0 right-0 w-1/2 opacity-50 [background-size:11px_11px]"
      />
      <div class="relative flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-white/15 text-white">
        <Icon size={20} />
      </div>
      <div class="relative min-w-0 flex-1">
        <div class="font-bold text-white">{title}</div>
        <p class="mt-1 text-xs leading-5 text-white/75">{text}</p>
      </div>
      {action ? <div class="relative shrink-0">{action}</div> : null}
    </div>
  );
}

export function NoticeTiles({ onPickIpa }: { onPickIpa: () => void }) {
  return (
    <div class="mt-7 grid gap-4 xl:grid-cols-2">
      <NoticeTile
        background="bg-amber-gradient"
        Icon={TriangleAlert}
        title="Бета-тест"
        text="Dravin находится в активной разработке. Если что-то ведёт себя странно — переподключите iPhone и повторите операцию."
      />
      <NoticeTile
        background="bg-blue-gradient"
        Icon={Rocket}
        title="Быстрая установка .ipa"
        text="Выберите локальный IPA-файл — Dravin добавит его в общую очередь и установит через USB."
        action={
          <button
            type="button"
            class="inline-flex items-center gap-2 rounded-xl bg-white px-4 py-2.5 text-xs font-bold text-blue-700 shadow-sm transition-transform hover:scale-[1.02]"
            onClick={onPickIpa}
          >
            <FileUp size={15} />
            Выбрать
          </button>
        }
      />
    </div>
  );
}
