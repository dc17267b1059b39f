import { LoaderCircle, RefreshCw, X } from 'lucide-preact';
import type { AccountRestoreProbe, RestoreProbeItem } from '../../api/catalogue';
import { AppIcon } from './AppIcon';
import { compatibilityChip, displayText, isTruthy, trimmedText, versionLabel, versionsSubtitle } from './catalogue.logic';
import { Layer } from './Layer';

export interface VersionsPanelProps {
  appTitle: unknown;
  isBusy: boolean;
  busyText: string;
  probe: AccountRestoreProbe | null;
  onClose: () => void;
  onRefresh: () => void;
  onPick: (item: RestoreProbeItem) => void;
}

const CHIP = 'rounded-md px-2 py-1 text-[10px] font-bold uppercase leading-none tracking-wider';

function Chips({ item, deviceIos }: { item: RestoreProbeItem; deviceIos: unknown }) {
  const chip = compatibilityChip(item, deviceIos);
  return (
    <div class="flex shrink-0 flex-col items-end gap-1.5">
      {isTruthy(item.in_store) ? <span class={`${CHIP} bg-emerald-400/10 text-emerald-300`}>App Store</span> : null}
      {chip === 'fits' ? <span class={`${CHIP} bg-emerald-400/10 text-emerald-300`}>Подходит</span> : null}
      {chip === 'older-ios' ? <span class={`${CHIP} bg-amber-400/10 text-amber-300`}>iOS ниже</span> : null}
      {chip === 'unknown' ? <span class="text-[10px] text-slate-600">—</span> : null}
    </div>
  );
}

function Entry({ item, deviceIos, onPick }: { item: RestoreProbeItem; deviceIos: unknown; onPick: () => void }) {
  const description = trimmedText(item.description);
  return (
    <button
      type="button"
      class="panel flex w-full items-center gap-4 p-3 text-left hover:border-white/[0.12] hover:bg-white/[0.04]"
      onClick={onPick}
    >
      <AppIcon iconUrl={item.icon_url} letterOf={item.app_title} class="h-12 w-12 shrink-0 rounded-xl" letterClass="text-lg" />
      <div class="min-w-0 flex-1">
        <div class="truncate font-semibold text-slate-100" title={displayText(item.title)}>
          {displayText(item.title)}
        </div>
        <div class="mt-0.5 text-xs text-brand-200">{versionLabel(item.version, item.min_ios)}</div>
        {description !== '' ? (
          <div class="mt-0.5 line-clamp-2 break-words text-xs text-slate-500" title={description}>
            {description}
          </div>
        ) : null}
      </div>
      <Chips item={item} deviceIos={deviceIos} />
    </button>
  );
}

export function VersionsPanel({ appTitle, isBusy, busyText, probe, onClose, onRefresh, onPick }: VersionsPanelProps) {
  const items = Array.isArray(probe?.items) ? probe!.items : [];
  return (
    <Layer level="z-[60]" onOutsidePress={isBusy ? undefined : onClose} onEscape={isBusy ? undefined : onClose} label="Другие версии">
      <div class="panel flex max-h-[85vh] w-full max-w-2xl flex-col">
        <div class="flex items-start gap-4 border-b border-subtle p-6">
          <div class="min-w-0 flex-1">
            <h2 class="break-words text-xl font-bold text-white">Другие версии · {displayText(appTitle)}</h2>
            <p class="mt-1 text-xs text-slate-500">{versionsSubtitle(isBusy ? busyText : null, probe?.device_ios)}</p>
          </div>
          {!isBusy ? (
            <div class="flex shrink-0 items-center gap-1">
              <button
                type="button"
                class="inline-flex items-center gap-1.5 rounded-lg px-2 py-1.5 text-xs font-semibold text-brand-300 transition-colors hover:bg-white/[0.07]"
                onClick={onRefresh}
              >
                <RefreshCw size={13} />
                Обновить список
              </button>
              <button
                type="button"
                aria-label="Закрыть список версий"
                class="flex h-8 w-8 items-center justify-center rounded-lg text-slate-400 transition-colors hover:bg-white/[0.07] hover:text-white"
                onClick={onClose}
              >
                <X size={17} />
              </button>
            </div>
          ) : null}
        </div>
        {isBusy ? (
          <div class="flex flex-col items-center justify-center gap-4 px-6 py-16">
            <LoaderCircle size={36} class="animate-spin text-brand-300" />
            <p class="text-center text-sm text-slate-400">{busyText}</p>
          </div>
        ) : probe ? (
          <div class="min-h-0 flex-1 space-y-2 overflow-y-auto p-4">
            {items.length === 0 ? (
              <div class="rounded-xl border border-subtle p-8 text-center text-sm text-slate-500">
                Других доступных версий этого приложения нет.
              </div>
            ) : (
              items.map((item, index) => (
                <Entry key={index} item={item} deviceIos={probe.device_ios} onPick={() => onPick(item)} />
              ))
            )}
          </div>
        ) : null}
        {!isBusy ? (
          <div class="border-t border-subtle p-4">
            <button type="button" class="btn-secondary w-full" onClick={onClose}>
              Назад
            </button>
          </div>
        ) : null}
      </div>
    </Layer>
  );
}
