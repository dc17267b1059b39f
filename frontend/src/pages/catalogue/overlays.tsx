import { LoaderCircle, X } from 'lucide-preact';
import { Layer } from './Layer';

/** Covers the window while a resolve call runs; it offers no way out. */
export function BusyOverlay({ text }: { text: string }) {
  return (
    <Layer level="z-50" look="bg-black/60 backdrop-blur-sm" label={text}>
      <div class="panel flex items-center gap-3 px-5 py-4">
        <LoaderCircle size={20} class="animate-spin text-brand-300" />
        <span class="text-sm text-slate-300">{text}</span>
      </div>
    </Layer>
  );
}

export const ERROR_HEADING = 'Не удалось подобрать версию';

export function ErrorDialog({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <Layer level="z-[55]" onOutsidePress={onClose} label={ERROR_HEADING}>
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
