// The notice after the window loaded the page again because its web process had ended: the
// window marks that load with the query "restarted=1". The page has rebuilt its state from the
// backend as at any start; the notice only says why it flickered. It stays until hidden.
import { useState } from 'preact/hooks';
import { RotateCcw, X } from 'lucide-preact';

export const RESTART_NOTICE_TEXT = 'Страница Dravin перезапущена после сбоя.';

export function loadedAfterRestart(search: string): boolean {
  return new URLSearchParams(search).get('restarted') === '1';
}

export function RestartNotice() {
  const [shown, setShown] = useState(() => loadedAfterRestart(window.location.search));
  if (!shown) return null;
  return (
    <div class="flex shrink-0 flex-col border-b border-white/[0.06] bg-[#0a1020]/95 px-4 py-3 backdrop-blur-xl">
      <div
        role="status"
        class="restart-notice flex items-center justify-between rounded-xl border border-brand-400/20 bg-brand-500/10 px-4 py-2.5"
      >
        <div class="flex min-w-0 items-center gap-3">
          <span class="shrink-0 text-[#b9a8ff]">
            <RotateCcw size={16} />
          </span>
          <span class="update-banner-title truncate text-sm font-semibold">{RESTART_NOTICE_TEXT}</span>
        </div>
        <button
          type="button"
          aria-label="Скрыть"
          class="ml-4 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-[#94a3b8] transition-colors hover:bg-white/[0.07] hover:text-white"
          onClick={() => setShown(false)}
        >
          <X size={15} />
        </button>
      </div>
    </div>
  );
}
