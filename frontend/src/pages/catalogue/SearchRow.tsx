import { Search, X } from 'lucide-preact';

export interface SearchRowProps {
  query: string;
  onChange: (query: string) => void;
  /** The number of shown items, counted while the trimmed query is not empty. */
  found: number;
}

export function SearchRow({ query, onChange, found }: SearchRowProps) {
  return (
    <div class="mt-6">
      <div class="panel flex items-center gap-3 px-4 py-3 focus-within:border-brand-400/40 focus-within:bg-white/[0.055]">
        <Search size={18} class="shrink-0 text-brand-300" />
        <input
          type="text"
          value={query}
          placeholder="Поиск"
          aria-label="Поиск приложений"
          spellcheck={false}
          autocomplete="off"
          class="min-w-0 flex-1 bg-transparent text-sm text-white outline-none placeholder:text-slate-500"
          onInput={(event) => onChange(event.currentTarget.value)}
        />
        {query !== '' ? (
          <button
            type="button"
            aria-label="Очистить поиск"
            class="flex h-7 w-7 shrink-0 items-center justify-center rounded-lg text-slate-400 transition-colors hover:bg-white/[0.07] hover:text-white"
            onClick={() => onChange('')}
          >
            <X size={15} />
          </button>
        ) : null}
      </div>
      {query.trim() !== '' ? <p class="mt-2 text-right text-xs text-slate-600">Найдено: {found}</p> : null}
    </div>
  );
}
