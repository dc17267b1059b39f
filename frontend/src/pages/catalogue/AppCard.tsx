import { ArrowUpRight, RotateCcw, Store } from 'lucide-preact';
import type { CatalogueEntry } from '../../api/catalogue';
import { AppIcon } from './AppIcon';
import { cardColour, displayText, isTruthy, versionLabel } from './catalogue.logic';

export function SourceBadge({ inStore }: { inStore: boolean }) {
  const look = inStore
    ? 'border-emerald-400/20 bg-emerald-400/10 text-emerald-300'
    : 'border-amber-400/20 bg-amber-400/10 text-amber-300';
  return (
    <span class={`inline-flex shrink-0 items-center gap-1 rounded-full border px-2 py-1 text-[10px] font-bold uppercase leading-none tracking-wider ${look}`}>
      {inStore ? <Store size={11} /> : <RotateCcw size={11} />}
      {inStore ? 'App Store' : 'Restore'}
    </span>
  );
}

export interface AppCardProps {
  entry: CatalogueEntry;
  onPress: (entry: CatalogueEntry) => void;
}

export function AppCard({ entry, onPress }: AppCardProps) {
  // Colours from the catalogue go in through one style property each, never as style text. The
  // height is fixed, so that the grid can place rows by arithmetic; what does not fit is clipped.
  const glow = { backgroundColor: cardColour(entry) };
  return (
    <button
      type="button"
      class="panel app-card group relative flex h-[270px] w-full flex-col overflow-hidden p-5 text-left duration-300 hover:-translate-y-1 hover:border-white/[0.13] hover:bg-white/[0.055]"
      onClick={() => onPress(entry)}
    >
      <div
        aria-hidden="true"
        class="card-glow pointer-events-none opacity-20 transition-opacity duration-300 group-hover:opacity-35"
        style={glow}
      />
      <div class="relative flex items-start justify-between gap-3">
        <div class="relative h-[78px] w-[78px] shrink-0">
          <div aria-hidden="true" class="card-icon-glow opacity-30" style={glow} />
          <div aria-hidden="true" class="absolute inset-0 translate-x-2 translate-y-2 rounded-[20px] bg-black/35" />
          <AppIcon
            iconUrl={entry.icon_url}
            letterOf={entry.title}
            class="shadow-icon-lg relative h-[78px] w-[78px] rounded-[20px]"
            letterClass="text-[30px]"
            imageClass="ring-1 ring-inset ring-white/20"
          />
        </div>
        <SourceBadge inStore={isTruthy(entry.in_store)} />
      </div>
      <h3 class="relative mt-6 line-clamp-2 break-words text-lg font-bold leading-6 text-white" title={displayText(entry.title)}>
        {displayText(entry.title)}
      </h3>
      <p class="relative mt-1.5 pr-12 text-xs text-slate-500">{versionLabel(entry.version, entry.min_ios)}</p>
      <span class="absolute bottom-4 right-4 flex h-9 w-9 items-center justify-center rounded-xl bg-white/[0.055] text-brand-300 transition-colors duration-300 group-hover:bg-brand-500 group-hover:text-white">
        <ArrowUpRight size={17} />
      </span>
    </button>
  );
}
