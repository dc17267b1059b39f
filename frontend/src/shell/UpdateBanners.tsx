// The banner bar under the title bar: updates that the backend announces by itself. It lives as
// long as the shell; its listeners end with it.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { LoaderCircle, Sparkles, X } from 'lucide-preact';
import type { AppUpdateFound, OtaAvailable, OtaProgress, UpdateCheckResult } from '../api/catalogue';
import type { CachedIpa, InstalledApp, InstallJob, InstallProgress } from '../api/records';
import { listen } from '../ipc/bridge';
import {
  appUpdateInput,
  appUpdateText,
  appUpdateTitle,
  cachedFileInstalls,
  deviceMovedOn,
  downloadUrlOf,
  jobVerdict,
  selfUpdateText,
  selfUpdateTitle,
} from './banners.logic';
import { callCommand } from './call-command';
import { announceQueuedJob } from './queued-jobs';
import { routeHref } from './routes';

// Whether the job that ended done installed the announced application.
async function jobInstalled(jobId: string, update: AppUpdateFound): Promise<boolean> {
  const jobs = await callCommand<InstallJob[]>('list_install_jobs');
  const job = Array.isArray(jobs) ? jobs.find((entry) => entry.id === jobId) : undefined;
  const verdict = jobVerdict(job, update);
  if (verdict !== 'local-file') return verdict === 'installs';
  const path = job!.subtitle;
  const cached = await callCommand<CachedIpa[]>('list_cached_ipas').catch(() => []);
  const known = cachedFileInstalls(path, Array.isArray(cached) ? cached : [], update);
  if (known !== null) return known;
  const apps = await callCommand<InstalledApp[]>('list_installed_apps');
  return Array.isArray(apps) && deviceMovedOn(apps, update);
}

interface BannerProps {
  icon: ComponentChildren;
  title: string;
  text: string;
  actionLabel: string;
  onAction: () => void;
  onDismiss?: () => void;
  disabled?: boolean;
}

// Whether the element's one line is cut, followed as the window's width changes.
function useCut(ref: { current: HTMLElement | null }, text: string, shown: boolean): boolean {
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!shown || !element) return;
    const measure = (): void => setCut(element.scrollWidth > element.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [text, shown]);
  return cut;
}

function Banner({ icon, title, text, actionLabel, onAction, onDismiss, disabled = false }: BannerProps) {
  // A text longer than its line, the release notes above all, opens into a box of its own.
  const [whole, setWhole] = useState(false);
  const line = useRef<HTMLDivElement>(null);
  const cut = useCut(line, text, !whole);
  return (
    <div class="update-banner flex items-center justify-between rounded-xl border border-brand-400/20 bg-brand-500/10 px-4 py-3">
      <div class="flex min-w-0 items-center gap-3">
        <span class="shrink-0 text-[#b9a8ff]">{icon}</span>
        <div class="min-w-0">
          <div class="update-banner-title truncate text-sm font-semibold" title={title}>
            {title}
          </div>
          {whole ? (
            <div class="update-banner-text mt-1 max-h-36 overflow-y-auto whitespace-pre-line break-words pr-2 text-xs leading-5" data-testid="banner-whole-text">
              {text}
            </div>
          ) : (
            <div ref={line} class="update-banner-text mt-0.5 truncate text-xs" title={text}>
              {text}
            </div>
          )}
          {whole || cut ? (
            <button
              type="button"
              class="mt-1 text-xs font-semibold text-brand-300 transition-colors hover:text-brand-200"
              aria-expanded={whole}
              onClick={() => setWhole(!whole)}
            >
              {whole ? 'Показать кратко' : 'Показать полностью'}
            </button>
          ) : null}
        </div>
      </div>
      <div class="ml-4 flex shrink-0 items-center gap-2">
        <button type="button" class="btn-primary px-3 py-1.5 text-xs" disabled={disabled} onClick={onAction}>
          {actionLabel}
        </button>
        {onDismiss ? (
          <button
            type="button"
            aria-label="Скрыть"
            class="flex h-8 w-8 items-center justify-center rounded-lg text-[#94a3b8] transition-colors hover:bg-white/[0.07] hover:text-white"
            onClick={onDismiss}
          >
            <X size={15} />
          </button>
        ) : null}
      </div>
    </div>
  );
}

export function UpdateBanners() {
  const [appUpdate, setAppUpdate] = useState<AppUpdateFound | null>(null);
  const [selfUpdate, setSelfUpdate] = useState<UpdateCheckResult | null>(null);
  const [inProgress, setInProgress] = useState(false);
  const [percent, setPercent] = useState(0);
  // Read synchronously, so that two events in one turn cannot start two downloads.
  const downloading = useRef(false);
  const held = useRef<AppUpdateFound | null>(null);
  const alive = useRef(true);

  function holdAppUpdate(update: AppUpdateFound | null): void {
    held.current = update;
    setAppUpdate(update);
  }

  async function startSelfUpdate(update: UpdateCheckResult): Promise<void> {
    const url = downloadUrlOf(update);
    if (url === null || downloading.current) return;
    downloading.current = true;
    setInProgress(true);
    setPercent(0);
    try {
      const path = await callCommand<string>('download_update', { url });
      // On success the backend starts the new release and ends the program: no answer comes.
      await callCommand('install_downloaded_update', { path });
    } catch {
      // The banner returns to its normal look, so that the user can try again.
      downloading.current = false;
      if (alive.current) setInProgress(false);
    }
  }

  function queueAppUpdate(): void {
    const update = held.current;
    if (!update) return;
    callCommand('enqueue_catalog_install', { input: appUpdateInput(update) }).then(
      () => {
        if (!alive.current) return;
        // A newer announcement that arrived meanwhile stays shown.
        if (held.current === update) holdAppUpdate(null);
        window.location.hash = routeHref('/installs');
        announceQueuedJob();
      },
      () => {},
    );
  }

  // An announcement is forgotten once an install of its application has ended done, whoever
  // queued it; one that a newer event replaced meanwhile stays.
  function forgetIfInstalled(progress: InstallProgress): void {
    const update = held.current;
    if (!update || progress?.status !== 'done' || typeof progress.job_id !== 'string') return;
    jobInstalled(progress.job_id, update).then(
      (installed) => {
        if (installed && alive.current && held.current === update) holdAppUpdate(null);
      },
      () => {},
    );
  }

  useEffect(() => {
    alive.current = true;
    const stops = [
      listen<AppUpdateFound>('app-update-found', (payload) => holdAppUpdate(payload)),
      listen<OtaAvailable>('ota-available', (payload) => {
        if (typeof payload?.update !== 'object' || payload.update === null) return;
        setSelfUpdate(payload.update);
        if (payload.auto_install === true) void startSelfUpdate(payload.update);
      }),
      listen<OtaProgress>('ota-progress', (payload) => setPercent(Number(payload?.percent))),
      listen<InstallProgress>('install-progress', forgetIfInstalled),
    ];
    return () => {
      alive.current = false;
      for (const stop of stops) stop();
    };
  }, []);

  if (!appUpdate && !selfUpdate) return null;
  return (
    <div class="flex shrink-0 flex-col gap-2 border-b border-white/[0.06] bg-[#0a1020]/95 px-4 py-3 backdrop-blur-xl">
      {appUpdate ? (
        <Banner
          icon={<Sparkles size={16} />}
          title={appUpdateTitle(appUpdate)}
          text={appUpdateText(appUpdate)}
          actionLabel="Обновить"
          onAction={queueAppUpdate}
          onDismiss={() => holdAppUpdate(null)}
        />
      ) : null}
      {selfUpdate ? (
        <Banner
          icon={inProgress ? <LoaderCircle size={16} class="animate-spin" /> : <Sparkles size={16} />}
          title={selfUpdateTitle(selfUpdate)}
          text={selfUpdateText(selfUpdate, inProgress, percent)}
          actionLabel={inProgress ? 'Загрузка…' : 'Обновить Dravin'}
          onAction={() => void startSelfUpdate(selfUpdate)}
          onDismiss={selfUpdate.mandatory === true || inProgress ? undefined : () => setSelfUpdate(null)}
          disabled={inProgress || downloadUrlOf(selfUpdate) === null}
        />
      ) : null}
    </div>
  );
}
