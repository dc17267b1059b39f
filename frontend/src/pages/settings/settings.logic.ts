// Pure rules of the Settings page.
import type { CachedIpa } from '../../api/records';
import type { AppSettings, AppVersionInfo } from '../../api/types';
import { errorText } from '../../shell/call-command';

export const DEV_MENU_KEY = 'dravin-dev-menu';
export const DEV_MENU_CLICKS = 7;

export const TEXTS = {
  saved: 'Настройки сохранены',
  keyCopied: 'Ключ скопирован',
  keyRegenerated: 'Создан новый случайный ключ. Если Apple ID уже подключён — войдите снова.',
  queued: 'IPA добавлен в очередь установки',
  deleted: 'IPA удалён из кэша',
  cleared: 'Кэш очищен',
  upToDate: 'Установлена последняя версия',
  devMenuOpened: 'Меню разработчика открыто',
  keyPending: 'Создаётся при сохранении…',
} as const;

export function defaultSettings(): AppSettings {
  return {
    downloads_dir: '',
    exports_dir: '',
    theme: 'dark',
    auto_update: true,
    lite_design: false,
    detailed_errors: false,
    lite_static_loaders: true,
    lite_reduce_motion: true,
    lite_simple_scrolling: true,
    lite_disable_blur: true,
    lite_disable_shadows: true,
    lite_flat_backgrounds: true,
    ipatool_keychain_mode: 'random',
  };
}

export const BUILT_IN_VERSION: AppVersionInfo = { version: '1.0.1', build: '1', beta: true };

export type KeyMode = 'random' | 'custom';

export const KEY_MODE_OPTIONS: readonly { mode: KeyMode; label: string; hint: string }[] = [
  { mode: 'random', label: 'Рандом', hint: 'Случайный ключ создаётся автоматически и хранится в системе' },
  { mode: 'custom', label: 'Свой ключ', hint: 'Укажите свой passphrase для ipatool' },
];

export type LiteKey =
  | 'lite_static_loaders'
  | 'lite_reduce_motion'
  | 'lite_simple_scrolling'
  | 'lite_disable_blur'
  | 'lite_disable_shadows'
  | 'lite_flat_backgrounds';

export const LITE_OPTIONS: readonly { key: LiteKey; label: string; hint: string }[] = [
  { key: 'lite_static_loaders', label: 'Статичные loading-иконки', hint: 'Отключает вращение индикаторов и движение полосы загрузки' },
  { key: 'lite_reduce_motion', label: 'Без плавных переходов', hint: 'Убирает декоративные анимации и переходы интерфейса' },
  { key: 'lite_simple_scrolling', label: 'Простая прокрутка', hint: 'Переход к нужному месту происходит сразу, без анимации' },
  { key: 'lite_disable_blur', label: 'Без размытия', hint: 'Отключает blur и прозрачное стекло у панелей' },
  { key: 'lite_disable_shadows', label: 'Без теней и свечения', hint: 'Убирает тени, glow и тяжёлые фильтры иконок' },
  { key: 'lite_flat_backgrounds', label: 'Упрощённые фоны', hint: 'Использует сплошные цвета без узоров и градиентов' },
];

export const keyModeOf = (mode: unknown): KeyMode => (mode === 'custom' ? 'custom' : 'random');

/** The form after a load: the answered settings with the key mode read as the page reads it. */
export function formFromLoaded(settings: AppSettings): AppSettings {
  return { ...settings, ipatool_keychain_mode: keyModeOf(settings.ipatool_keychain_mode) };
}

/** What the cache section shows after its two first-load calls. */
export interface CacheView {
  sizeText: string;
  cached: CachedIpa[];
  /** The failure of either call, shown in the cache section; empty when both answered. */
  error: string;
}

/**
 * The cache section from the settled first-load calls. Each answer is used on its own; a failure
 * stays in the section, so that a cache folder that cannot be listed never blocks the form.
 */
export function cacheViewFromLoad(size: PromiseSettledResult<number>, list: PromiseSettledResult<CachedIpa[]>): CacheView {
  const failure = [list, size].find((result) => result.status === 'rejected');
  return {
    sizeText: size.status === 'fulfilled' ? formatBytes(size.value) : '—',
    cached: list.status === 'fulfilled' && Array.isArray(list.value) ? list.value : [],
    error: failure ? errorText(failure.reason) : '',
  };
}

/** Whether a saved cache folder is another than the one the cache list was read for. */
export function cacheFolderChanged(listed: string, saved: string): boolean {
  // The backend trims the folder it saves.
  return listed.trim() !== saved.trim();
}

/** The form after a key-mode choice: choosing "random" drops a custom key. */
export function withKeyMode(form: AppSettings, mode: KeyMode): AppSettings {
  const next: AppSettings = { ...form, ipatool_keychain_mode: mode };
  if (mode === 'random') delete next.ipatool_keychain_passphrase;
  return next;
}

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ'] as const;

export function formatBytes(n: number | null | undefined): string {
  if (!n) return '0 Б';
  let k = 0;
  while (k < 3 && 1024 ** (k + 1) <= n) k += 1;
  if (k === 0) return `${Math.round(n)} Б`;
  return `${(Math.round((n / 1024 ** k) * 10) / 10).toFixed(1)} ${UNITS[k]}`;
}

export function cachedIpaDetail(ipa: CachedIpa): string {
  let line = '';
  if (typeof ipa.version === 'string' && ipa.version !== '') line += `v${ipa.version} · `;
  line += formatBytes(ipa.size);
  if (typeof ipa.bundle_id === 'string' && ipa.bundle_id !== '') line += ` · ${ipa.bundle_id}`;
  if (ipa.device_compatible === true) line += ' · подходит';
  else if (ipa.device_compatible === false) line += ' · iOS ниже';
  return line;
}

export function versionLine(info: AppVersionInfo): string {
  return `Dravin ${info.beta === true ? 'Beta ' : ''}${info.version} · build ${info.build}`;
}

export const updateFoundText = (version: string | null | undefined): string =>
  `Доступна версия ${typeof version === 'string' && version !== '' ? version : 'новее'}`;
export const updateTitle = (version: string | null | undefined): string =>
  `Dravin ${typeof version === 'string' && version !== '' ? version : 'новее'}`;
