// The "Обслуживание" section: the IPA cache and the self-update.
import { Database, PackageOpen, Play, RefreshCw, Trash } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import type { UpdateCheckResult } from '../../api/catalogue';
import type { CachedIpa } from '../../api/records';
import { callCommand, errorText } from '../../shell/call-command';
import { SectionHeading } from './SettingsParts';
import { cachedIpaDetail, formatBytes, TEXTS, updateFoundText, updateTitle } from './settings.logic';

export interface MaintenanceProps {
  busy: boolean;
  cacheSize: string;
  cached: CachedIpa[];
  /** Why the cache could not be read at the first load; empty once it could. */
  cacheError: string;
  update: UpdateCheckResult | null;
  downloadPercent: number;
  alive: () => boolean;
  setBusy: (busy: boolean) => void;
  setMessage: (message: string) => void;
  /** The answer of this section's last action, drawn at its end. */
  message: ComponentChildren;
  setCacheSize: (text: string) => void;
  setCached: (list: CachedIpa[]) => void;
  setCacheError: (text: string) => void;
  /** Reads the list and size again, as the folder holds them now. */
  reloadCache: () => Promise<void>;
  setUpdate: (update: UpdateCheckResult | null) => void;
  setDownloadPercent: (percent: number) => void;
}

export function MaintenanceSection(props: MaintenanceProps) {
  const { busy, cached, cacheError, update, alive } = props;

  // Runs one action under the busy flag; a failure becomes the message and busy goes off.
  async function run(action: () => Promise<void>): Promise<void> {
    props.setBusy(true);
    try {
      await action();
    } catch (failure) {
      if (alive()) props.setMessage(errorText(failure));
    }
    if (alive()) props.setBusy(false);
  }

  const install = (ipa: CachedIpa) =>
    run(async () => {
      await callCommand('enqueue_local_install', { path: ipa.path });
      if (alive()) props.setMessage(TEXTS.queued);
    });

  // A deletion or clearing that failed may have removed some files, or found none: the list
  // shows what is left, and the message why.
  async function failedRemoval(failure: unknown): Promise<void> {
    await props.reloadCache();
    if (alive()) props.setMessage(errorText(failure));
  }

  const remove = (ipa: CachedIpa) =>
    run(async () => {
      try {
        await callCommand('delete_cached_ipa', { input: { filename: ipa.filename } });
      } catch (failure) {
        await failedRemoval(failure);
        return;
      }
      const [size, list] = await Promise.all([
        callCommand<number>('get_cache_size'),
        callCommand<CachedIpa[]>('list_cached_ipas'),
      ]);
      if (!alive()) return;
      props.setCacheSize(formatBytes(size));
      props.setCached(Array.isArray(list) ? list : []);
      props.setCacheError('');
      props.setMessage(TEXTS.deleted);
    });

  const clear = () =>
    run(async () => {
      try {
        await callCommand('clear_cache');
      } catch (failure) {
        await failedRemoval(failure);
        return;
      }
      const size = await callCommand<number>('get_cache_size');
      if (!alive()) return;
      props.setCacheSize(formatBytes(size));
      props.setCached([]);
      props.setCacheError('');
      props.setMessage(TEXTS.cleared);
    });

  const check = () =>
    run(async () => {
      const answer = await callCommand<UpdateCheckResult>('check_for_update');
      if (!alive()) return;
      const found = answer?.has_update === true;
      props.setUpdate(found ? answer : null);
      props.setMessage(found ? updateFoundText(answer.version) : TEXTS.upToDate);
    });

  async function downloadAndInstall(url: string): Promise<void> {
    props.setBusy(true);
    props.setDownloadPercent(0);
    try {
      const path = await callCommand<string>('download_update', { url });
      await callCommand('install_downloaded_update', { path });
      // The backend ends the process now; busy stays on until then.
    } catch (failure) {
      if (!alive()) return;
      props.setMessage(errorText(failure));
      props.setBusy(false);
    }
  }

  const small = 'btn-secondary h-8 w-8 shrink-0 p-0';
  return (
    <section class="panel flex flex-col gap-4 p-6">
      <SectionHeading Icon={Database} title="Обслуживание" />
      <div class="rounded-xl border border-white/[0.06] bg-black/10 px-4 py-3">
        <div class="text-xs text-slate-500">Кэш IPA</div>
        <div class="mt-1 text-2xl font-bold text-slate-100" data-testid="cache-size">
          {props.cacheSize}
        </div>
      </div>
      {cacheError ? (
        <p class="whitespace-pre-line rounded-xl border border-rose-400/15 bg-rose-500/[0.06] px-4 py-3 text-xs text-rose-100/90" data-testid="cache-error">
          {cacheError}
        </p>
      ) : null}
      <div class="flex max-h-64 flex-col gap-2 overflow-y-auto" data-testid="cached-ipas">
        {cached.length === 0 ? (
          // A folder that could not be read is not an empty cache: its error above says why.
          cacheError ? null : (
            <div class="rounded-xl border border-white/[0.06] px-4 py-3 text-sm text-slate-500">Сохранённых IPA пока нет</div>
          )
        ) : (
          cached.map((ipa, index) => (
            <div key={`${ipa.filename}-${index}`} class="flex items-center gap-3 rounded-xl border border-white/[0.06] px-3 py-2.5" data-testid="cached-ipa">
              <PackageOpen size={18} class="shrink-0 text-brand-300" />
              <div class="min-w-0 flex-1">
                <div class="truncate text-sm font-semibold text-slate-100" title={ipa.name ?? ipa.filename}>
                  {ipa.name ?? ipa.filename}
                </div>
                <div class="truncate text-xs text-slate-500" title={cachedIpaDetail(ipa)}>
                  {cachedIpaDetail(ipa)}
                </div>
              </div>
              <button type="button" class={small} title="Установить" aria-label="Установить" disabled={busy} onClick={() => void install(ipa)}>
                <Play size={14} />
              </button>
              <button
                type="button"
                class={`${small} text-rose-300`}
                title="Удалить"
                aria-label="Удалить"
                disabled={busy}
                onClick={() => void remove(ipa)}
              >
                <Trash size={14} />
              </button>
            </div>
          ))
        )}
      </div>
      {update ? (
        <div class="rounded-xl border border-brand-400/25 bg-brand-500/10 p-4" data-testid="update-box">
          <div class="break-words font-semibold text-slate-100">{updateTitle(update.version)}</div>
          {/* Release notes of any length scroll inside the box. */}
          <p class="mt-1 max-h-40 overflow-y-auto whitespace-pre-line break-words text-xs text-slate-400" data-testid="update-notes">
            {update.notes ?? 'Доступно обновление приложения.'}
          </p>
          {busy && props.downloadPercent > 0 ? (
            <div class="mt-3 h-1.5 overflow-hidden rounded-full bg-white/[0.055]">
              <div class="h-full rounded-full bg-brand-gradient" data-testid="ota-bar" style={{ width: `${Math.min(100, props.downloadPercent)}%` }} />
            </div>
          ) : null}
          <button
            type="button"
            class="btn-primary mt-3 w-full"
            disabled={busy || !update.download_url}
            onClick={() => void downloadAndInstall(update.download_url!)}
          >
            <RefreshCw size={16} />
            Скачать и установить
          </button>
        </div>
      ) : null}
      <div class="mt-auto grid grid-cols-2 gap-2">
        <button type="button" class="btn-secondary" onClick={() => void clear()}>
          <Trash size={15} />
          Очистить
        </button>
        <button type="button" class="btn-secondary" onClick={() => void check()}>
          <RefreshCw size={15} />
          Проверить
        </button>
      </div>
      {props.message}
    </section>
  );
}
