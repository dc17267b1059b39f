// The update banners in Chromium against the fake backend: what each event shows, the automatic
// and mandatory rules, dismissal, the queued application update and the bar's looks.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { FakeBackendOptions } from '../fake-backend';
import { calls, emit, LOOKS, pageSession, screenshot } from './page-session';

const session = pageSession();

const appUpdate = (title: string, installed: string, remote: string) => ({
  app_id: title.toLowerCase(),
  title,
  bundle_id: `ru.example.${title.toLowerCase()}`,
  installed_version: installed,
  remote_version: remote,
  in_store: true,
  app_store_id: '492224193',
  min_ios: null,
});

const release = (overrides: Record<string, unknown> = {}) => ({
  has_update: true,
  version: '1.2.0',
  build: '120',
  download_url: 'https://updates.example/DravinSetup-1.2.0.exe',
  notes: 'Быстрее поиск и новые баннеры.',
  mandatory: false,
  ...overrides,
});

async function open(options: FakeBackendOptions = {}): Promise<Page> {
  return session.open('/devices', options);
}

const bar = (page: Page) => page.locator('.update-banner');
const banners = (page: Page) =>
  bar(page).evaluateAll((rows) =>
    rows.map((row) => ({
      title: row.querySelector('.update-banner-title')?.textContent,
      text: row.querySelector('.update-banner-text')?.textContent,
      action: row.querySelector('.btn-primary')?.textContent,
      disabled: (row.querySelector('.btn-primary') as HTMLButtonElement | null)?.disabled,
      dismiss: row.querySelector('[aria-label="Скрыть"]') !== null,
      spinning: row.querySelector('.animate-spin') !== null,
    })),
  );

const hold = (page: Page, cmd: string) =>
  page.evaluate((cmd) => {
    (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold(cmd);
  }, cmd);
const release_ = (page: Page) => page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
const failHeld = (page: Page, error: string) =>
  page.evaluate((error) => (window as unknown as { __held: { fail(e: string): void } }).__held.fail(error), error);

describe('app updates', () => {
  test('a later event replaces the earlier one; dismissing leaves no bar', async () => {
    const page = await open();
    expect(await page.locator('.bg-\\[\\#0a1020\\]\\/95').count()).toBe(0);
    await emit(page, 'app-update-found', appUpdate('Сбер', '15.1', '16.0'));
    await emit(page, 'app-update-found', appUpdate('Альфа', '13.1 (2201)', '13.2'));
    await expect.poll(() => banners(page)).toEqual([
      { title: 'Доступно обновление Альфа', text: '13.1 (2201) → 13.2', action: 'Обновить', disabled: false, dismiss: true, spinning: false },
    ]);
    await bar(page).getByRole('button', { name: 'Скрыть' }).click();
    expect(await bar(page).count()).toBe(0);
    expect(await page.locator('.bg-\\[\\#0a1020\\]\\/95').count()).toBe(0);
  });

  test('"Обновить" queues the five keys and opens the Installs page; a failure changes nothing', async () => {
    const page = await open({ failures: { enqueue_catalog_install: 'Очередь установок остановлена' } });
    await emit(page, 'app-update-found', appUpdate('Сбер', '15.1', '16.0'));
    await bar(page).getByRole('button', { name: 'Обновить' }).click();
    await expect.poll(() => calls(page, 'enqueue_catalog_install').then((list) => list.length)).toBe(1);
    await page.waitForTimeout(100);
    expect(await bar(page).count()).toBe(1);
    expect(await page.evaluate(() => location.hash)).toBe('#/devices');

    await page.evaluate(() => window.__fakeBackend!.clearFailure('enqueue_catalog_install'));
    await bar(page).getByRole('button', { name: 'Обновить' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/installs');
    expect(await bar(page).count()).toBe(0);
    const inputs = (await calls(page, 'enqueue_catalog_install')).map((call) => call.args);
    const input = { title: 'Сбер', bundle_id: 'ru.example.сбер', app_store_id: '492224193', in_store: true, min_ios: null };
    expect(inputs).toEqual([{ input }, { input }]);
  });

  test('a job queued while the Installs page is shown is listed there at once', async () => {
    const page = await session.open('/installs');
    await page.getByTestId('jobs-empty').waitFor();
    await emit(page, 'app-update-found', appUpdate('Сбер', '15.1', '16.0'));
    await bar(page).getByRole('button', { name: 'Обновить' }).click();
    await expect.poll(() => page.getByTestId('job-card').locator('h3').allTextContents()).toEqual(['Сбер']);
    expect(await page.evaluate(() => location.hash)).toBe('#/installs');
    expect(await bar(page).count()).toBe(0);
  });

  test('the bar stays over every page', async () => {
    const page = await open();
    await emit(page, 'app-update-found', appUpdate('Сбер', '15.1', '16.0'));
    for (const entry of ['Каталог', 'Аккаунт', 'Настройки']) {
      await page.locator('aside a', { hasText: entry }).click();
      expect(await bar(page).count()).toBe(1);
    }
  });
});

describe('an installed update', () => {
  const UDID = '00008110-000A1B2C3D4E5F60';
  const CACHED = '/home/anna/Загрузки/Dravin/sber-16.0.ipa';
  const ELSEWHERE = '/home/anna/Рабочий стол/sber.ipa';
  const job = (id: string, subtitle: string, kind = 'install') => ({
    id,
    title: 'Сбер',
    subtitle,
    phase: 'queue',
    percent: 0,
    message: 'Добавлено в очередь',
    status: 'queued',
    error: null,
    created_at: 1,
    kind,
    retryable: true,
  });
  const ended = (page: Page, jobId: string, status = 'done') =>
    emit(page, 'install-progress', { job_id: jobId, phase: 'complete', percent: 100, message: 'Установка завершена', status, error: null });
  // Each ended job is looked up once; the bar is read after the lookups have answered.
  const barAfter = async (page: Page, lookups: number) => {
    await expect.poll(() => calls(page, 'list_install_jobs').then((list) => list.length)).toBe(lookups);
    await page.waitForTimeout(150);
    return bar(page).count();
  };

  test('goes away when an install of its bundle id ends done, from the catalogue or a local file', async () => {
    const page = await open({
      settings: { downloads_dir: '/home/anna/Загрузки/Dravin' },
      state: {
        jobs: {
          jobs: [
            job('store', ' ru.example.сбер '),
            job('other', 'ru.example.альфа'),
            job('export', 'Экспорт IPA', 'export'),
            job('cached', CACHED),
            job('elsewhere', ELSEWHERE),
          ],
          history: [],
          exportsOpened: 0,
        },
        cache: {
          ipas: [{ filename: 'sber-16.0.ipa', path: CACHED, bundle_id: 'ru.example.сбер', name: 'Сбер', version: '16.0', size: 1, modified_at: 1, device_compatible: true }],
          clearFailsAfter: null,
          clearFailure: '',
          queuedPaths: [],
        },
        devices: { devices: [{ udid: UDID }], installedApps: { [UDID]: [{ bundle_id: 'ru.example.сбер', version: '15.1' }] }, trustAnswer: '' },
      },
    });
    const found = appUpdate('Сбер', '15.1', '16.0');
    await emit(page, 'app-update-found', found);
    // Another application's job, a job still running, a failed one and an export leave it.
    await ended(page, 'other');
    await ended(page, 'store', 'running');
    await ended(page, 'store', 'failed');
    await ended(page, 'export');
    expect(await barAfter(page, 2)).toBe(1);
    // The catalogue job of its bundle id (the subtitle as queued, blanks and all).
    await ended(page, 'store');
    expect(await barAfter(page, 3)).toBe(0);

    // A local job of a cached IPA of that bundle id.
    await emit(page, 'app-update-found', found);
    await ended(page, 'cached');
    expect(await barAfter(page, 4)).toBe(0);

    // A file from elsewhere: gone only once the iPhone holds another version than the announced one.
    await emit(page, 'app-update-found', found);
    await ended(page, 'elsewhere');
    expect(await barAfter(page, 5)).toBe(1);
    await page.evaluate((udid) => {
      window.__fakeBackend!.state.devices.installedApps[udid]![0]!.version = '16.0';
    }, UDID);
    await ended(page, 'elsewhere');
    expect(await barAfter(page, 6)).toBe(0);
  });

  test('a newer announcement that came while the job was looked up stays', async () => {
    const page = await open({ state: { jobs: { jobs: [job('store', 'ru.example.сбер')], history: [], exportsOpened: 0 } } });
    await emit(page, 'app-update-found', appUpdate('Сбер', '15.1', '16.0'));
    await hold(page, 'list_install_jobs');
    await ended(page, 'store');
    await expect.poll(() => calls(page, 'list_install_jobs').then((list) => list.length)).toBe(1);
    await emit(page, 'app-update-found', appUpdate('Сбер', '16.0', '16.1'));
    await release_(page);
    await page.waitForTimeout(150);
    expect((await banners(page)).map((banner) => banner.text)).toEqual(['16.0 → 16.1']);
  });
});

describe('self-update', () => {
  test('auto-install starts at once: loader, disabled action, no dismiss, the percent halves up', async () => {
    const page = await open();
    await hold(page, 'download_update');
    await emit(page, 'ota-available', { update: release(), auto_install: true });
    await expect.poll(() => banners(page)).toEqual([
      {
        title: 'Доступна новая версия Dravin 1.2.0',
        text: 'Загрузка обновления… 0%',
        action: 'Загрузка…',
        disabled: true,
        dismiss: false,
        spinning: true,
      },
    ]);
    expect((await calls(page, 'download_update')).map((call) => call.args)).toEqual([{ url: 'https://updates.example/DravinSetup-1.2.0.exe' }]);
    for (const [sent, shown] of [[12.5, 13], [99.4, 99]] as const) {
      await emit(page, 'ota-progress', { percent: sent });
      await expect.poll(async () => (await banners(page))[0]!.text).toBe(`Загрузка обновления… ${shown}%`);
    }
    // A second announcement while downloading replaces the record and starts nothing.
    await emit(page, 'ota-available', { update: release({ version: '1.2.1' }), auto_install: true });
    await expect.poll(async () => (await banners(page))[0]!.title).toBe('Доступна новая версия Dravin 1.2.1');
    expect((await calls(page, 'download_update')).length).toBe(1);

    await release_(page);
    await expect.poll(() => calls(page, 'install_downloaded_update').then((list) => list.map((call) => call.args))).toEqual([
      { path: '/tmp/dravin-update/DravinSetup.exe' },
    ]);
    // The install never answers: the bar keeps its download state.
    expect((await banners(page))[0]!.action).toBe('Загрузка…');
  });

  test.each([
    ['auto-install off', { update: release(), auto_install: false }, false, 'Быстрее поиск и новые баннеры.'],
    ['no download address', { update: release({ download_url: null, notes: null }), auto_install: true }, true, 'Рекомендуем обновить Dravin до последней версии.'],
    ['empty notes stay empty', { update: release({ notes: '' }), auto_install: false }, false, ''],
  ])('%s starts nothing by itself', async (_name, payload, disabled, text) => {
    const page = await open();
    await emit(page, 'ota-available', payload);
    await expect.poll(() => banners(page)).toEqual([
      { title: 'Доступна новая версия Dravin 1.2.0', text, action: 'Обновить Dravin', disabled, dismiss: true, spinning: false },
    ]);
    await page.waitForTimeout(100);
    expect(await calls(page, 'download_update')).toEqual([]);
  });

  test('a failed download returns to the normal look; a mandatory update is never dismissed', async () => {
    const page = await open();
    await emit(page, 'ota-available', { update: release({ version: null }), auto_install: false });
    await hold(page, 'download_update');
    await bar(page).getByRole('button', { name: 'Обновить Dravin' }).click();
    await expect.poll(async () => (await banners(page))[0]!.dismiss).toBe(false);
    await failHeld(page, 'error sending request');
    await expect.poll(() => banners(page)).toEqual([
      { title: 'Доступна новая версия Dravin ', text: 'Быстрее поиск и новые баннеры.', action: 'Обновить Dravin', disabled: false, dismiss: true, spinning: false },
    ]);

    await emit(page, 'ota-available', { update: release({ mandatory: true }), auto_install: false });
    await expect.poll(async () => (await banners(page))[0]!.dismiss).toBe(false);
    await page.evaluate(() => window.__fakeBackend!.failWith('download_update', 'boom'));
    await bar(page).getByRole('button', { name: 'Обновить Dravin' }).click();
    await expect.poll(() => calls(page, 'download_update').then((list) => list.length)).toBe(2);
    await expect.poll(async () => (await banners(page))[0]!.action).toBe('Обновить Dravin');
    expect((await banners(page))[0]!.dismiss).toBe(false);
  });

  test('both kinds show the application first, then the release', async () => {
    const page = await open();
    await emit(page, 'ota-available', { update: release(), auto_install: false });
    await emit(page, 'app-update-found', appUpdate('Сбер', '15.1', '16.0'));
    await expect.poll(async () => (await banners(page)).map((banner) => banner.title)).toEqual([
      'Доступно обновление Сбер',
      'Доступна новая версия Dravin 1.2.0',
    ]);
  });
});

describe('looks', () => {
  test.each(LOOKS)('$name', async ({ name, settings }) => {
    const page = await session.open('/', { settings });
    await emit(page, 'app-update-found', appUpdate('СберБанк Онлайн', '15.1', '16.0'));
    await hold(page, 'download_update');
    await emit(page, 'ota-available', { update: release(), auto_install: true });
    await emit(page, 'ota-progress', { percent: 42.5 });
    await expect.poll(async () => (await banners(page)).length).toBe(2);
    await page.waitForTimeout(300);
    await screenshot(page, `banners-${name}`);
  });

  test('no page met a policy violation or an uncaught error', async () => {
    await session.expectNoProblems();
  });
});
