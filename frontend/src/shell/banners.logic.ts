// Texts and rules of the update banners.
import type { AppUpdateFound, UpdateCheckResult } from '../api/catalogue';
import type { CachedIpa, InstalledApp, InstallJob } from '../api/records';

export const DEFAULT_UPDATE_TEXT = 'Рекомендуем обновить Dravin до последней версии.';

/** The percent as shown: rounded to a whole number, halves up; 0 for a value that is no number. */
export function shownPercent(percent: number): number {
  return Number.isFinite(percent) ? Math.floor(percent + 0.5) : 0;
}

export function appUpdateTitle(update: AppUpdateFound): string {
  return `Доступно обновление ${update.title}`;
}

export function appUpdateText(update: AppUpdateFound): string {
  return `${update.installed_version} → ${update.remote_version}`;
}

export function selfUpdateTitle(update: UpdateCheckResult): string {
  return `Доступна новая версия Dravin ${update.version ?? ''}`;
}

export function selfUpdateText(update: UpdateCheckResult, inProgress: boolean, percent: number): string {
  if (inProgress) return `Загрузка обновления… ${shownPercent(percent)}%`;
  return update.notes !== null && update.notes !== undefined ? update.notes : DEFAULT_UPDATE_TEXT;
}

/** The update's download address, or null when it has none to start. */
export function downloadUrlOf(update: UpdateCheckResult | null): string | null {
  const url = update?.download_url;
  return typeof url === 'string' && url !== '' ? url : null;
}

/** enqueue_catalog_install's input for an announced update: five keys of the event, no version. */
export function appUpdateInput(update: AppUpdateFound) {
  return {
    title: update.title,
    bundle_id: update.bundle_id,
    app_store_id: update.app_store_id,
    in_store: update.in_store,
    min_ios: update.min_ios,
  };
}

/** What a job's record tells of whether it installed the announced application. */
export type JobVerdict = 'installs' | 'other' | 'local-file';

/**
 * A catalogue job names its bundle id in its subtitle; a local job names the path of its file
 * (always an .ipa), whose bundle id only the file itself holds.
 */
export function jobVerdict(job: InstallJob | undefined, update: AppUpdateFound): JobVerdict {
  if (!job || job.kind !== 'install' || typeof job.subtitle !== 'string') return 'other';
  if (job.subtitle.trim() === update.bundle_id.trim()) return 'installs';
  return /\.ipa$/i.test(job.subtitle) ? 'local-file' : 'other';
}

/** For a local job: its file among the cached IPAs; null when the file is not one of them. */
export function cachedFileInstalls(path: string, cached: readonly CachedIpa[], update: AppUpdateFound): boolean | null {
  const ipa = cached.find((entry) => entry.path === path);
  if (!ipa) return null;
  return typeof ipa.bundle_id === 'string' && ipa.bundle_id.trim() === update.bundle_id.trim();
}

/** For a local file from elsewhere: the iPhone no longer holds the announced installed version. */
export function deviceMovedOn(apps: readonly InstalledApp[], update: AppUpdateFound): boolean {
  const app = apps.find((entry) => entry.bundle_id === update.bundle_id);
  return typeof app?.version === 'string' && app.version !== update.installed_version;
}
