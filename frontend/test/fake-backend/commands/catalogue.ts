// The vendor catalogue, the install choice and its versions, the connected iPhone's iOS and the
// four queueing commands of the Catalogue page, with the backend's refusals.
import type { InstallJob } from '../../../src/api/records';
import type { FakeBackend } from '../backend';
import { CommandFailure, type CommandModule } from '../types';

export const NO_DEVICE = 'iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.';
export const NO_BUNDLE_ID = 'В каталоге отсутствует bundle_id';
export const NO_APP_ID = 'Не указано приложение каталога';
export const NO_VERSIONS = 'В каталоге нет версий для установки';
export const NOT_AN_IPA = 'Выберите файл с расширением .ipa';

export interface CatalogueState {
  /** fetch_catalog's answer. */
  items: unknown[];
  /** resolve_catalog_install's answer by appId; an id without one is refused. */
  resolutions: Record<string, unknown>;
  /** probe_account_restore_for_app's answer by appId; an id without one has no versions. */
  probes: Record<string, unknown>;
  /** get_device_info's answer; null when no iPhone is connected. */
  deviceInfo: unknown;
}

export function defaultCatalogueState(): CatalogueState {
  return { items: [], resolutions: {}, probes: {}, deviceInfo: null };
}

function inputOf(args: Record<string, unknown>): Record<string, unknown> {
  const input = args.input;
  if (typeof input !== 'object' || input === null) throw new CommandFailure('invalid args `input`: missing required key input');
  return input as Record<string, unknown>;
}

// Queued jobs go into the job table, so that the Installs page lists them.
function addJob(backend: FakeBackend, job: Pick<InstallJob, 'title' | 'subtitle' | 'kind' | 'message' | 'retryable'>): string {
  const id = backend.nextUuid();
  backend.state.jobs?.jobs.push({
    id,
    phase: 'queue',
    percent: 0,
    status: 'queued',
    error: null,
    created_at: Math.floor(Date.now() / 1000),
    ...job,
  });
  return id;
}

function bundleIdOf(input: Record<string, unknown>): string {
  const bundleId = typeof input.bundle_id === 'string' ? input.bundle_id.trim() : '';
  if (bundleId === '') throw new CommandFailure(NO_BUNDLE_ID);
  return bundleId;
}

export const catalogueCommands: CommandModule = {
  fetch_catalog: (_args, backend) => backend.state.catalogue.items,

  get_device_info: (_args, backend) => {
    const info = backend.state.catalogue.deviceInfo;
    if (info === null) throw new CommandFailure(NO_DEVICE);
    return info;
  },

  resolve_catalog_install: (args, backend) => {
    const appId = inputOf(args).appId;
    if (typeof appId !== 'string') throw new CommandFailure('invalid args `input`: invalid type for appId, expected a string');
    if (appId.trim() === '') throw new CommandFailure(NO_APP_ID);
    const resolution = backend.state.catalogue.resolutions[appId];
    if (resolution === undefined) throw new CommandFailure(NO_VERSIONS);
    return resolution;
  },

  probe_account_restore_for_app: (args, backend) => {
    const appId = String(inputOf(args).appId ?? '');
    return backend.state.catalogue.probes[appId] ?? { device_ios: null, items: [] };
  },

  enqueue_catalog_install: (args, backend) => {
    const input = inputOf(args);
    const subtitle = bundleIdOf(input);
    return addJob(backend, { title: String(input.title), subtitle, kind: 'install', message: 'Добавлено в очередь', retryable: true });
  },

  enqueue_catalog_export: (args, backend) => {
    const input = inputOf(args);
    bundleIdOf(input);
    return addJob(backend, {
      title: String(input.title),
      subtitle: 'Экспорт IPA',
      kind: 'export',
      message: 'Добавлено в очередь загрузки',
      retryable: true,
    });
  },

  enqueue_open_exports_folder: (_args, backend) =>
    addJob(backend, {
      title: 'Открыть папку Dravin',
      subtitle: backend.state.defaultExportsDir,
      kind: 'open_exports',
      message: 'Добавлено в очередь',
      retryable: false,
    }),

  enqueue_local_install: (args, backend) => {
    const path = typeof args.path === 'string' ? args.path : '';
    if (!/\.ipa$/i.test(path)) throw new CommandFailure(NOT_AN_IPA);
    const name = path.split(/[\\/]/).pop()!.replace(/\.[^.]*$/, '');
    return addJob(backend, { title: name || 'Локальный IPA', subtitle: path, kind: 'install', message: 'Добавлено в очередь', retryable: true });
  },
};
