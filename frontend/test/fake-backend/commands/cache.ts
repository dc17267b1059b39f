// The IPA cache: listing, size, deletion, clearing and installing a cached file.
import type { CachedIpa } from '../../../src/api/records';
import type { FakeBackend } from '../backend';
import { CommandFailure, type CommandModule } from '../types';

export interface CacheState {
  ipas: CachedIpa[];
  /** The folder that holds `ipas`; any other folder is empty. Null: whichever the settings name. */
  folder?: string | null;
  /** The settings' folder is not there (removed behind the program's back). */
  folderMissing?: boolean;
  /** clear_cache removes this many files, then fails with `clearFailure`; null removes all. */
  clearFailsAfter: number | null;
  clearFailure: string;
  /** Paths given to enqueue_local_install. */
  queuedPaths: string[];
}

export function defaultCacheState(): CacheState {
  return {
    ipas: [],
    folder: null,
    folderMissing: false,
    clearFailsAfter: null,
    clearFailure: 'Permission denied (os error 13)',
    queuedPaths: [],
  };
}

export const notInCacheText = (filename: string): string => `В кэше нет файла «${filename}»`;
export const missingFolderText = (folder: string): string => `Папка кэша IPA не найдена: ${folder}`;

// The files of the folder the settings name now.
function filesHere(backend: FakeBackend): CachedIpa[] {
  const cache = backend.state.cache;
  if (cache.folderMissing === true) return [];
  if (typeof cache.folder === 'string' && cache.folder !== backend.state.settings.downloads_dir.trim()) return [];
  return cache.ipas;
}

// Only a removal that happened is answered as done.
function checkFolderThere(backend: FakeBackend): void {
  if (backend.state.cache.folderMissing === true) throw new CommandFailure(missingFolderText(backend.state.settings.downloads_dir.trim()));
}

export const DOWNLOADS_DIR_NOT_ABSOLUTE =
  'Папка загрузок IPA в настройках должна быть полным путём к папке. Исправьте её на странице «Настройки».';

// The native side refuses a blank or relative cache folder in every cache command.
function checkFolder(backend: FakeBackend): void {
  const folder = backend.state.settings.downloads_dir;
  if (typeof folder !== 'string' || !folder.startsWith('/')) throw new CommandFailure(DOWNLOADS_DIR_NOT_ABSOLUTE);
}

export const cacheCommands: CommandModule = {
  list_cached_ipas: (_args, backend) => {
    checkFolder(backend);
    return filesHere(backend);
  },

  get_cache_size: (_args, backend) => {
    checkFolder(backend);
    return filesHere(backend).reduce((total, ipa) => total + ipa.size, 0);
  },

  delete_cached_ipa: (args, backend) => {
    const filename = String((args.input as { filename?: unknown } | undefined)?.filename ?? '').trim();
    if (!/^[^/\\]+\.ipa$/i.test(filename)) throw new CommandFailure('Некорректное имя IPA-файла');
    checkFolder(backend);
    checkFolderThere(backend);
    if (!filesHere(backend).some((ipa) => ipa.filename === filename)) throw new CommandFailure(notInCacheText(filename));
    backend.state.cache.ipas = backend.state.cache.ipas.filter((ipa) => ipa.filename !== filename);
    return null;
  },

  clear_cache: (_args, backend) => {
    checkFolder(backend);
    checkFolderThere(backend);
    if (filesHere(backend) !== backend.state.cache.ipas) return null;
    const cache = backend.state.cache;
    if (cache.clearFailsAfter === null) {
      cache.ipas = [];
      return null;
    }
    cache.ipas = cache.ipas.slice(cache.clearFailsAfter);
    throw new CommandFailure(cache.clearFailure);
  },

  enqueue_local_install: (args, backend) => {
    const path = String(args.path ?? '');
    if (!/\.ipa$/i.test(path)) throw new CommandFailure('Выберите файл с расширением .ipa');
    backend.state.cache.queuedPaths.push(path);
    return backend.nextUuid();
  },
};
