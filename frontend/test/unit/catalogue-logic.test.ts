import { describe, expect, test } from 'vitest';
import type { AppUpdateFound, CatalogInstallResolution, RestoreProbeItem } from '../../src/api/catalogue';
import type { CachedIpa, InstallJob } from '../../src/api/records';
import {
  appUpdateInput,
  appUpdateText,
  cachedFileInstalls,
  deviceMovedOn,
  downloadUrlOf,
  jobVerdict,
  selfUpdateText,
  selfUpdateTitle,
  shownPercent,
} from '../../src/shell/banners.logic';
import {
  cardColour,
  compatibilityChip,
  compatibilityLine,
  exportInput,
  exportsOf,
  firstCharacter,
  headerSubtitle,
  installInput,
  iosLabel,
  isIosAtLeast,
  isTruthy,
  probeItemToResolution,
  sessionHoldingJobs,
  versionLabel,
} from '../../src/pages/catalogue/catalogue.logic';

describe('plain truth value', () => {
  test.each<[string, unknown, boolean]>([
    ['true', true, true],
    ['false', false, false],
    ['non-zero number', 2, true],
    ['zero', 0, false],
    ['text', 'x', true],
    ['the text "false"', 'false', true],
    ['the text "0"', '0', true],
    ['empty text', '', false],
    ['empty list', [], true],
    ['empty object', {}, true],
    ['null', null, false],
    ['absent', undefined, false],
  ])('%s', (_name, value, expected) => {
    expect(isTruthy(value)).toBe(expected);
  });
});

describe('labels', () => {
  test.each<[string, unknown, unknown, string]>([
    ['version and minimum', '1.2', '15.0', 'v1.2 · iOS 15.0+'],
    ['version alone', ' 1.2 ', null, 'v1.2'],
    ['minimum alone', undefined, '16', 'iOS 16+'],
    ['both blank', '  ', ' ', 'Версия уточняется'],
    ['neither', null, undefined, 'Версия уточняется'],
    ['a number is shown as its digits', 7, 15, 'v7 · iOS 15+'],
    ['an object is left out', { major: 1 }, ['x'], 'Версия уточняется'],
  ])('versionLabel: %s', (_name, version, minimum, expected) => {
    expect(versionLabel(version, minimum)).toBe(expected);
  });

  test('iosLabel, first character, colour and subtitle', () => {
    expect(iosLabel('  ')).toBeNull();
    expect(iosLabel(' 17.2 ')).toBe('iOS 17.2+');
    expect(firstCharacter('𝔸lfa')).toBe('𝔸');
    expect(firstCharacter(undefined)).toBe('');
    expect(cardColour({})).toBe('#7c5cff');
    expect(cardColour({ color: null })).toBe('#7c5cff');
    expect(cardColour({ color: '' })).toBe('');
    expect(headerSubtitle('17.1')).toBe('Банки и важные приложения · iPhone iOS 17.1');
    expect(headerSubtitle(null)).toBe('Банки и важные приложения для вашего iPhone');
  });
});

describe('iOS comparison', () => {
  test.each([
    ['17.0.1', '17', true],
    ['16.7', '17.0', false],
    ['16.4', '16.4.0', true],
    ['17.2 (21C62)', '17.2', true],
    ['10', '9.3', true],
    ['beta', '1', false],
    ['beta', 'none', true],
  ])('%s is at least %s: %s', (device, minimum, expected) => {
    expect(isIosAtLeast(device, minimum)).toBe(expected);
  });

  test.each<[string, string | null, unknown, string | null]>([
    ['compatible', '17.0.1', '17', 'iPhone iOS 17.0.1 · совместимо'],
    ['too old', '16.7', '17.0', 'iPhone iOS 16.7 · нужна более новая iOS'],
    ['no device', null, '17.0', null],
    ['no minimum', '17.0', null, null],
    ['empty minimum', '17.0', '', null],
    ['blank minimum still shows the line', '17.0', '  ', 'iPhone iOS 17.0 · совместимо'],
  ])('compatibility line: %s', (_name, device, minimum, expected) => {
    expect(compatibilityLine(device, minimum)).toBe(expected);
  });
});

const probeItem = (overrides: Partial<RestoreProbeItem> = {}): RestoreProbeItem => ({
  app_id: 'sber',
  app_title: 'СберБанк',
  title: 'СберБанк 15.9',
  version: '15.9',
  bundle_id: 'ru.sberbank.online',
  app_store_id: null,
  min_ios: '15.0',
  icon_url: null,
  in_store: false,
  device_compatible: true,
  ...overrides,
});

describe('records the page makes', () => {
  test('a probe item becomes a resolution by in_store, without device_compatible', () => {
    expect(probeItemToResolution(probeItem({ description: '  Для iOS 15  ' }))).toEqual({
      app_id: 'sber',
      app_title: 'СберБанк',
      title: 'СберБанк 15.9',
      description: 'Для iOS 15',
      version: '15.9',
      bundle_id: 'ru.sberbank.online',
      app_store_id: null,
      min_ios: '15.0',
      icon_url: null,
      in_store: false,
      source: 'restore',
      message: 'Версия найдена в покупках Apple ID — подходит для восстановления.',
      show_account_versions: false,
      external_version_id: null,
    });
    const fromStore = probeItemToResolution(probeItem({ in_store: true, description: '   ' }));
    expect(fromStore.source).toBe('app_store');
    expect(fromStore.message).toBe('Версия доступна в App Store и будет добавлена в покупки перед установкой.');
    expect('description' in fromStore).toBe(false);
    expect(Object.keys(fromStore)).toEqual(Object.keys(probeItemToResolution(probeItem())));
  });

  test('install and export inputs carry exactly their keys, nulls included', () => {
    const resolution = { ...probeItemToResolution(probeItem()), title: 'Версия', app_title: 'Приложение' } as CatalogInstallResolution;
    const install = installInput(resolution);
    expect(install).toEqual({
      title: 'Версия',
      bundle_id: 'ru.sberbank.online',
      app_store_id: null,
      in_store: false,
      min_ios: '15.0',
      external_version_id: null,
    });
    expect(Object.keys(install)).toEqual(['title', 'bundle_id', 'app_store_id', 'in_store', 'min_ios', 'external_version_id']);
    const exported = exportInput(resolution);
    expect(Object.keys(exported)).toEqual([
      'title',
      'bundle_id',
      'app_store_id',
      'in_store',
      'min_ios',
      'version',
      'external_version_id',
    ]);
    expect(exported.version).toBe('15.9');
  });

  // The version picked in the panel is the one the job asks the App Store client for.
  test.each<[string, unknown, string | null]>([
    ['an id', '880713996', '880713996'],
    ['an id with spaces', '  880713996 ', '880713996'],
    ['a blank id', '   ', null],
    ['an id as a number', 880713996, null],
    ['no id', undefined, null],
  ])('the picked entry with %s travels to both jobs', (_name, id, expected) => {
    const picked = probeItemToResolution(probeItem({ external_version_id: id }));
    expect(picked.external_version_id).toBe(expected);
    expect(installInput(picked).external_version_id).toBe(expected);
    expect(exportInput(picked).external_version_id).toBe(expected);
    // A resolution from the backend carries it as well.
    const resolved = { ...picked, external_version_id: id } as CatalogInstallResolution;
    expect(exportInput(resolved).external_version_id).toBe(expected);
  });

  test.each<[string, boolean | null | undefined, unknown, ReturnType<typeof compatibilityChip>]>([
    ['fits', true, null, 'fits'],
    ['older iOS', false, '17.0', 'older-ios'],
    ['unknown with a device', null, '17.0', 'unknown'],
    ['absent with a device', undefined, '17.0', 'unknown'],
    ['unknown without a device', null, null, null],
  ])('chip: %s', (_name, compatible, deviceIos, expected) => {
    expect(compatibilityChip(probeItem({ device_compatible: compatible }), deviceIos)).toBe(expected);
  });
});

describe('banner texts', () => {
  test.each([
    [12.5, 13],
    [99.4, 99],
    [0, 0],
    [150, 150],
    [Number.NaN, 0],
  ])('percent %d is shown as %d', (percent, shown) => {
    expect(shownPercent(percent)).toBe(shown);
  });

  const update = { has_update: true, version: null, build: null, download_url: '', notes: null, mandatory: false };

  test('self-update title, text and address', () => {
    expect(selfUpdateTitle(update)).toBe('Доступна новая версия Dravin ');
    expect(selfUpdateText(update, false, 0)).toBe('Рекомендуем обновить Dravin до последней версии.');
    expect(selfUpdateText({ ...update, notes: '' }, false, 0)).toBe('');
    expect(selfUpdateText({ ...update, notes: 'Новое' }, true, 12.5)).toBe('Загрузка обновления… 13%');
    expect(downloadUrlOf(update)).toBeNull();
    expect(downloadUrlOf({ ...update, download_url: 'https://u' })).toBe('https://u');
  });

  test('an app update is queued with five keys of the event, no version', () => {
    const found = {
      app_id: '1',
      title: 'Сбер',
      bundle_id: 'ru.sber',
      installed_version: '1.0',
      remote_version: '2.0',
      in_store: true,
      app_store_id: null,
      min_ios: '15.0',
    };
    expect(appUpdateText(found)).toBe('1.0 → 2.0');
    expect(appUpdateInput(found)).toEqual({ title: 'Сбер', bundle_id: 'ru.sber', app_store_id: null, in_store: true, min_ios: '15.0' });
  });

  describe('whether a job that ended done installed the announced update', () => {
    const announced: AppUpdateFound = {
      app_id: '1',
      title: 'Погода Север',
      bundle_id: 'ru.weather.north',
      installed_version: '3.1',
      remote_version: '3.2',
      in_store: true,
      app_store_id: null,
      min_ios: null,
    };
    const job = (kind: string, subtitle: unknown) => ({ id: 'j', kind, subtitle }) as unknown as InstallJob;

    test.each([
      ['a catalogue install of its bundle id', job('install', 'ru.weather.north'), 'installs'],
      ['the bundle id with blanks around it', job('install', ' ru.weather.north '), 'installs'],
      ['a catalogue install of another app', job('install', 'ru.weather'), 'other'],
      ['an export of its bundle id', job('export', 'ru.weather.north'), 'other'],
      ['a local install, told by its file', job('install', '/home/u/Погода.IPA'), 'local-file'],
      ['a job without a subtitle', job('install', null), 'other'],
      ['no job at all', undefined, 'other'],
    ])('%s', (_name, record, verdict) => {
      expect(jobVerdict(record, announced)).toBe(verdict);
    });

    const cached = (path: string, bundle_id: string | null) => ({ path, bundle_id }) as CachedIpa;
    test.each([
      ['a cached file of its bundle id', [cached('/c/a.ipa', 'ru.weather.north')], true],
      ['a cached file of another app', [cached('/c/a.ipa', 'ru.other')], false],
      ['a cached file whose bundle id is unknown', [cached('/c/a.ipa', null)], false],
      ['a file that is not in the cache', [cached('/c/b.ipa', 'ru.weather.north')], null],
    ])('%s', (_name, list, installs) => {
      expect(cachedFileInstalls('/c/a.ipa', list, announced)).toBe(installs);
    });

    test.each([
      ['the iPhone holds another version now', [{ bundle_id: 'ru.weather.north', version: '3.2' }], true],
      ['the iPhone still holds the announced installed version', [{ bundle_id: 'ru.weather.north', version: '3.1' }], false],
      ['the iPhone tells no version', [{ bundle_id: 'ru.weather.north', version: null }], false],
      ['the app is not on the iPhone', [{ bundle_id: 'ru.other', version: '9' }], false],
    ])('%s', (_name, apps, movedOn) => {
      expect(deviceMovedOn(apps, announced)).toBe(movedOn);
    });
  });
});

describe('the job list beside a card check', () => {
  const job = (id: string, kind: string, status: string) => ({ id, kind, status });
  test.each([
    ['a running catalogue install and export', [job('a', 'install', 'running'), job('b', 'export', 'running')], ['a', 'b']],
    ['queued and ended jobs', [job('a', 'install', 'queued'), job('b', 'export', 'done'), job('c', 'install', 'failed')], []],
    ['the exports folder opening', [job('a', 'open_exports', 'running')], []],
    ['an answer that is no list', { jobs: [job('a', 'install', 'running')] }, []],
    ['entries that are no jobs', [null, 'a', job('b', 'install', 'running')], ['b']],
  ])('%s: the check waits for %j', (_name, list, holding) => {
    expect(sessionHoldingJobs(list)).toEqual(holding);
  });

  test.each([
    ['no export', [job('a', 'install', 'done')], { ids: [], saved: false }],
    ['a failed and a running export', [job('a', 'export', 'failed'), job('b', 'export', 'running')], { ids: ['a', 'b'], saved: false }],
    ['a saved export', [job('a', 'export', 'cancelled'), job('b', 'export', 'done')], { ids: ['a', 'b'], saved: true }],
  ])('%s', (_name, list, exports) => {
    expect(exportsOf(list)).toEqual(exports);
  });
});
