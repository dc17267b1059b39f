// Texts and rules of the update banners.
import type { AppUpdateFound, UpdateCheckResult } from '../api/catalogue';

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
