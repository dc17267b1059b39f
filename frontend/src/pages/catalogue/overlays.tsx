import { LoaderCircle, X } from 'lucide-preact';
import { Layer } from './Layer';

export const WAITING_TEXT = 'Ожидаем окончания текущей загрузки…';

export interface BusyOverlayProps {
  text: string;
  /** "Отмена" and Escape: the check is left and its answer dropped. */
  onLeave: () => void;
  /** The check waits behind a running job that has not ended yet. */
  waiting?: boolean;
}

/**
 * Covers the content area while a card's check runs, which can take a minute; the sidebar and
 * the title bar stay usable beside it.
 */
export function BusyOverlay({ text, onLeave, waiting = false }: BusyOverlayProps) {
  return (
    <Layer level="z-50" look="bg-black/60 backdrop-blur-sm" label={text} besideShell onEscape={onLeave}>
      <div class="panel flex max-w-lg flex-col gap-4 px-5 py-4">
        <div class="flex items-center gap-3">
          <LoaderCircle size={20} class="shrink-0 animate-spin text-brand-300" />
          <div class="min-w-0">
            <div class="text-sm text-slate-300">{text}</div>
            {waiting ? <div class="mt-1 text-xs text-slate-500">{WAITING_TEXT}</div> : null}
          </div>
        </div>
        <button type="button" class="btn-secondary w-full" onClick={onLeave}>
          Отмена
        </button>
      </div>
    </Layer>
  );
}

export const ERROR_HEADING = 'Не удалось подобрать версию';

export function ErrorDialog({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <Layer level="z-[55]" onOutsidePress={onClose} onEscape={onClose} label={ERROR_HEADING}>
      <div class="panel w-full max-w-md p-6">
        <div class="flex items-start justify-between gap-4">
          <h2 class="text-lg font-bold text-rose-200">{ERROR_HEADING}</h2>
          <button
            type="button"
            aria-label="Закрыть сообщение"
            class="-mr-2 -mt-1 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-slate-400 transition-colors hover:bg-white/[0.07] hover:text-white"
            onClick={onClose}
          >
            <X size={17} />
          </button>
        </div>
        <p class="mt-3 whitespace-pre-line break-words text-sm leading-6 text-slate-400">{text}</p>
        <button type="button" class="btn-secondary mt-6 w-full" onClick={onClose}>
          Закрыть
        </button>
      </div>
    </Layer>
  );
}
