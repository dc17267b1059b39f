import { CircleAlert, LoaderCircle, Search } from 'lucide-preact';

export function StatusBox({ kind, text }: { kind: 'loading' | 'error'; text: string }) {
  return (
    <div
      class={`panel ${kind === 'loading' ? 'loading-box ' : ''}flex min-h-[208px] flex-col items-center justify-center gap-3 p-8 text-center`}
      role={kind === 'error' ? 'alert' : 'status'}
    >
      {kind === 'loading' ? (
        <LoaderCircle size={30} class="animate-spin text-brand-400" />
      ) : (
        <CircleAlert size={30} class="text-rose-400" />
      )}
      <p class="max-w-xl whitespace-pre-line text-sm text-slate-400">{text}</p>
    </div>
  );
}

export function NothingFound() {
  return (
    <div class="panel flex min-h-[208px] flex-col items-center justify-center p-8 text-center">
      <Search size={40} class="text-slate-600" />
      <p class="mt-3 font-semibold text-slate-300">Ничего не найдено</p>
      <p class="mt-1 text-xs text-slate-600">Попробуйте полное название, сокращение или английский вариант.</p>
    </div>
  );
}
