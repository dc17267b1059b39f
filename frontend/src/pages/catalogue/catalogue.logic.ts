// Pure rules of the Catalogue page: truth tests on JSON values, labels, the iOS comparison, the
// command inputs and the records the page makes itself.
import type {
  CatalogInstallInput,
  CatalogInstallResolution,
  CatalogueEntry,
  RestoreProbeItem,
} from '../../api/catalogue';

export const DEFAULT_CARD_COLOUR = '#7c5cff';
export const EXPORT_QUEUED_KEY = 'dravin-export-queued';

/** The plain truth value of a JSON value: true, a non-zero number, a non-empty text, a list, an object. */
export function isTruthy(value: unknown): boolean {
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  return Boolean(value);
}

/**
 * A value as the page shows it: a text as it is, a finite number in decimal, anything else as
 * nothing. The service may send odd values; the page shows what is clearly a value and leaves out
 * the rest.
 */
export function displayText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** The value as text with white space removed at both ends; "" for a value that is no text. */
export function trimmedText(value: unknown): string {
  return displayText(value).trim();
}

/** The first character of a title (a whole character, also outside the basic plane). */
export function firstCharacter(title: unknown): string {
  for (const character of displayText(title)) return character;
  return '';
}

/** "iOS 16.0+" for a minimum iOS value; null when it is absent or blank. */
export function iosLabel(minIos: unknown): string | null {
  const minimum = trimmedText(minIos);
  return minimum === '' ? null : `iOS ${minimum}+`;
}

export function versionLabel(version: unknown, minIos: unknown): string {
  const trimmed = trimmedText(version);
  const ios = iosLabel(minIos);
  if (trimmed !== '' && ios !== null) return `v${trimmed} · ${ios}`;
  if (trimmed !== '') return `v${trimmed}`;
  return ios ?? 'Версия уточняется';
}

function versionNumbers(text: string): number[] {
  return text
    .split(/[^0-9]+/)
    .filter((piece) => piece !== '')
    .map((piece) => Number.parseInt(piece, 10));
}

/** Whether the device's version is at least the minimum, comparing runs of digits one by one. */
export function isIosAtLeast(device: string, minimum: string): boolean {
  const have = versionNumbers(device);
  const need = versionNumbers(minimum);
  for (let index = 0; index < Math.max(have.length, need.length); index++) {
    const a = have[index] ?? 0;
    const b = need[index] ?? 0;
    if (a < b) return false;
    if (a > b) return true;
  }
  return true;
}

export function cardColour(entry: CatalogueEntry): string {
  const colour = entry.color;
  if (typeof colour === 'string') return colour;
  return DEFAULT_CARD_COLOUR;
}

export function headerSubtitle(deviceIos: string | null): string {
  return deviceIos ? `Банки и важные приложения · iPhone iOS ${deviceIos}` : 'Банки и важные приложения для вашего iPhone';
}

/** The dialog's compatibility line, or null while the device's iOS or the minimum is unknown. */
export function compatibilityLine(deviceIos: string | null, minIos: unknown): string | null {
  if (!deviceIos || !isTruthy(minIos)) return null;
  const verdict = isIosAtLeast(deviceIos, displayText(minIos)) ? 'совместимо' : 'нужна более новая iOS';
  return `iPhone iOS ${deviceIos} · ${verdict}`;
}

/** product_version of a get_device_info answer; null when it is missing or empty. */
export function deviceIosOf(info: unknown): string | null {
  const version = (info as { product_version?: unknown } | null)?.product_version;
  return typeof version === 'string' && version !== '' ? version : null;
}

// JSON has no undefined: a key the record lacks still goes, as null, so the input has its keys.
const present = (value: unknown): unknown => (value === undefined ? null : value);

/** The picked version's external id, trimmed; null when the entry names none. */
export function externalVersionIdOf(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

function entryKeys(resolution: CatalogInstallResolution) {
  return {
    title: present(resolution.title),
    bundle_id: present(resolution.bundle_id),
    app_store_id: present(resolution.app_store_id),
    in_store: present(resolution.in_store),
    min_ios: present(resolution.min_ios),
  };
}

/** enqueue_catalog_install's input: five keys of the entry and the version's id, no version. */
export function installInput(resolution: CatalogInstallResolution): CatalogInstallInput {
  return { ...entryKeys(resolution), external_version_id: externalVersionIdOf(resolution.external_version_id) };
}

/** enqueue_catalog_export's input: the install's keys with the version before its id. */
export function exportInput(resolution: CatalogInstallResolution): CatalogInstallInput {
  return {
    ...entryKeys(resolution),
    version: present(resolution.version),
    external_version_id: externalVersionIdOf(resolution.external_version_id),
  };
}

export const STORE_VERSION_MESSAGE = 'Версия доступна в App Store и будет добавлена в покупки перед установкой.';
export const RESTORE_VERSION_MESSAGE = 'Версия найдена в покупках Apple ID — подходит для восстановления.';

export function probeItemToResolution(item: RestoreProbeItem): CatalogInstallResolution {
  const description = trimmedText(item.description);
  const inStore = isTruthy(item.in_store);
  return {
    app_id: item.app_id,
    app_title: item.app_title,
    title: item.title,
    ...(description !== '' ? { description } : {}),
    version: item.version,
    bundle_id: item.bundle_id,
    app_store_id: item.app_store_id,
    min_ios: item.min_ios,
    icon_url: item.icon_url,
    in_store: item.in_store,
    source: inStore ? 'app_store' : 'restore',
    message: inStore ? STORE_VERSION_MESSAGE : RESTORE_VERSION_MESSAGE,
    show_account_versions: false,
    external_version_id: externalVersionIdOf(item.external_version_id),
  };
}

export type CompatibilityChip = 'fits' | 'older-ios' | 'unknown' | null;

/** What a probe entry says about the device: "Подходит", "iOS ниже", a dash, or nothing. */
export function compatibilityChip(item: RestoreProbeItem, probeDeviceIos: unknown): CompatibilityChip {
  if (item.device_compatible === true) return 'fits';
  if (item.device_compatible === false) return 'older-ios';
  return isTruthy(probeDeviceIos) ? 'unknown' : null;
}

export function versionsSubtitle(busyText: string | null, probeDeviceIos: unknown): string {
  if (busyText !== null) return busyText;
  if (isTruthy(probeDeviceIos)) return `Доступные версии · iPhone iOS ${displayText(probeDeviceIos)}`;
  return 'Доступные версии. Подключите iPhone, чтобы проверить совместимость.';
}

interface JobLike {
  id?: unknown;
  kind?: unknown;
  status?: unknown;
}

const jobsOf = (list: unknown): JobLike[] =>
  Array.isArray(list) ? list.filter((job): job is JobLike => typeof job === 'object' && job !== null) : [];

/**
 * The ids of the running catalogue installs and exports of a list_install_jobs answer: they hold
 * the Apple ID's session until they end, so a card's check waits for them.
 */
export function sessionHoldingJobs(list: unknown): string[] {
  return jobsOf(list)
    .filter((job) => job.status === 'running' && (job.kind === 'install' || job.kind === 'export') && typeof job.id === 'string')
    .map((job) => job.id as string);
}

/** The ids of the exports of a list_install_jobs answer, and whether one of them has been saved. */
export function exportsOf(list: unknown): { ids: string[]; saved: boolean } {
  const exports = jobsOf(list).filter((job) => job.kind === 'export' && typeof job.id === 'string');
  return { ids: exports.map((job) => job.id as string), saved: exports.some((job) => job.status === 'done') };
}

/** A job status after which the job runs no more. */
export const isFinalStatus = (status: unknown): boolean => status === 'done' || status === 'failed' || status === 'cancelled';
