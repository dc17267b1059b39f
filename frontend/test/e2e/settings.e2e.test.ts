// The Settings page in Chromium against the fake backend.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { CachedIpa } from '../../src/api/records';
import type { FakeBackendOptions } from '../fake-backend';
import {
  defaultCacheState,
  DOWNLOADS_DIR_NOT_ABSOLUTE,
  missingFolderText,
  notInCacheText,
  type CacheState,
} from '../fake-backend/commands/cache';
import { defaultUpdateState } from '../fake-backend/commands/update';
import { calls, LOOKS, pageSession, screenshot, SCREENSHOT_DIR } from './page-session';

const session = pageSession();

const IPAS: CachedIpa[] = [
  {
    filename: 'sberbank-15.2.0.ipa',
    path: '/home/user/.local/share/app.brevano.dravin/downloads/sberbank-15.2.0.ipa',
    bundle_id: 'ru.sberbankmobile',
    name: 'СберБанк Онлайн',
    version: '15.2.0',
    size: 187_400_000,
    modified_at: 1_765_000_000,
    device_compatible: true,
  },
  {
    filename: 'legacy.ipa',
    path: '/home/user/.local/share/app.brevano.dravin/downloads/legacy.ipa',
    bundle_id: null,
    name: null,
    version: null,
    size: 1536,
    modified_at: 1_764_000_000,
    device_compatible: null,
  },
];

const FOLDER = '/home/user/.local/share/app.brevano.dravin/downloads';

function settingsBackend(cache: Partial<CacheState> = {}, extra: FakeBackendOptions = {}): FakeBackendOptions {
  return { ...extra, state: { cache: { ...defaultCacheState(), ipas: IPAS, ...cache }, ...extra.state } };
}

const saveButton = (page: Page) => page.getByRole('button', { name: 'Сохранить' });
const message = (page: Page) => page.getByTestId('settings-message');
const rootClasses = (page: Page) => page.evaluate(() => [...document.documentElement.classList].sort());

async function openLoaded(options: FakeBackendOptions): Promise<Page> {
  const page = await session.open('/settings', options);
  await expect.poll(() => saveButton(page).isEnabled()).toBe(true);
  return page;
}

describe('form', () => {
  test('every save shows its message afresh: the earlier one goes while saving and a new box comes', async () => {
    const page = await openLoaded(settingsBackend());
    await saveButton(page).click();
    await expect.poll(() => message(page).textContent()).toBe('Настройки сохранены');
    await message(page).evaluate((box) => {
      (box as HTMLElement & { __first?: boolean }).__first = true;
    });
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold('save_settings');
    });
    await saveButton(page).click();
    await expect.poll(() => calls(page, 'save_settings').then((list) => list.length)).toBe(2);
    expect(await message(page).count()).toBe(0);
    await page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
    await expect.poll(() => message(page).textContent()).toBe('Настройки сохранены');
    const box = await message(page).evaluate((box) => ({
      first: (box as HTMLElement & { __first?: boolean }).__first === true,
      animation: getComputedStyle(box).animationName,
    }));
    expect(box).toEqual({ first: false, animation: 'dravin-message-in' });
  });

  test('the tools note speaks of ipatool for this system', async () => {
    const page = await openLoaded(settingsBackend());
    const note = page.locator('section', { has: page.getByText('Загрузки', { exact: true }) }).locator('p').first();
    expect(await note.textContent()).toBe(
      'ipatool 2.3.1 или новее возьмите из выпусков его проекта (github.com/majd/ipatool) и положите в PATH или рядом с Dravin, в resources/lib.',
    );
  });

  test('a save round trip sends the whole form and applies the look only then', async () => {
    const page = await openLoaded(settingsBackend({}, { settings: { selected_device_udid: 'device-1', exports_dir: '/srv/exports' } }));
    expect(await page.locator('input[name="exports_dir"]').inputValue()).toBe('/srv/exports');
    await page.getByRole('button', { name: 'Светлая' }).click();
    await page.getByText('Lite-дизайн (для слабых ПК)').click();
    await page.getByText('Без размытия').click();
    await page.locator('input[name="exports_dir"]').fill('/srv/other');
    await page.evaluate(() => window.__fakeBackend!.state.dialogAnswers.push('/media/ipa-cache'));
    await page.locator('input[name="downloads_dir"] + button').click();
    await expect.poll(() => page.locator('input[name="downloads_dir"]').inputValue()).toBe('/media/ipa-cache');
    expect(await rootClasses(page)).toEqual(['dark']);

    await saveButton(page).click();
    await expect.poll(() => message(page).textContent()).toBe('Настройки сохранены');
    const [save] = await calls(page, 'save_settings');
    expect(save!.args).toEqual({
      settings: {
        downloads_dir: '/media/ipa-cache',
        exports_dir: '/srv/other',
        theme: 'light',
        auto_update: true,
        lite_design: true,
        detailed_errors: false,
        lite_static_loaders: true,
        lite_reduce_motion: true,
        lite_simple_scrolling: true,
        lite_disable_blur: false,
        lite_disable_shadows: true,
        lite_flat_backgrounds: true,
        ipatool_keychain_mode: 'random',
        ipatool_keychain_passphrase: null,
        selected_device_udid: 'device-1',
      },
    });
    expect(await rootClasses(page)).toEqual([
      'light',
      'lite',
      'lite-disable-shadows',
      'lite-flat-backgrounds',
      'lite-reduce-motion',
      'lite-simple-scrolling',
      'lite-static-loaders',
    ]);
    expect((await calls(page, 'plugin:dialog|open')).map((call) => call.args)).toEqual([{ options: { directory: true, multiple: false } }]);
  });

  test('settings that could not be read keep Save disabled and the defaults out of reach', async () => {
    const page = await session.open('/settings', settingsBackend({}, { failures: { get_settings: 'Permission denied (os error 13)' } }));
    await expect.poll(() => message(page).textContent()).toBe(
      'Недостаточно прав для выполнения операции. Проверьте доступ к файлу или папке.',
    );
    expect(await saveButton(page).isDisabled()).toBe(true);
    expect(await page.locator('input[name="downloads_dir"]').inputValue()).toBe('');
    expect(await calls(page, 'get_ipatool_random_passphrase')).toEqual([]);
    await page.locator('input[name="downloads_dir"]').fill('/tmp/x');
    expect(await saveButton(page).isDisabled()).toBe(true);
    expect(await calls(page, 'save_settings')).toEqual([]);
  });

  test.each([
    ['a blank cache folder', settingsBackend({}, { settings: { downloads_dir: '' } }), DOWNLOADS_DIR_NOT_ABSOLUTE],
    [
      'a cache folder that cannot be listed',
      settingsBackend({}, { failures: { list_cached_ipas: 'Permission denied (os error 13)', get_cache_size: 'Permission denied (os error 13)' } }),
      'Недостаточно прав для выполнения операции. Проверьте доступ к файлу или папке.',
    ],
  ])('%s: the cache section says why, and the folder is repaired from here', async (_name, options, shown) => {
    const page = await openLoaded(options);
    expect(await page.getByTestId('cache-error').textContent()).toBe(shown);
    expect(await page.getByTestId('cache-size').textContent()).toBe('—');
    expect(await message(page).count()).toBe(0);
    await page.locator('input[name="downloads_dir"]').fill('/media/ipa-cache');
    await saveButton(page).click();
    await expect.poll(() => message(page).textContent()).toBe('Настройки сохранены');
    const [save] = await calls(page, 'save_settings');
    expect(save!.args.settings).toMatchObject({ downloads_dir: '/media/ipa-cache' });
  });

  test('key modes: a custom key, then back to random', async () => {
    const page = await openLoaded(settingsBackend());
    const keyField = page.locator('input[name="random_key"]');
    await expect.poll(() => keyField.inputValue()).toMatch(/^00000000-0000-4000-8000-/);
    expect(await keyField.getAttribute('type')).toBe('password');

    await page.getByRole('button', { name: /Свой ключ/ }).click();
    await page.locator('input[name="custom_key"]').fill('my own key');
    await page.getByRole('button', { name: /Рандом/ }).click();
    await page.getByRole('button', { name: /Свой ключ/ }).click();
    expect(await page.locator('input[name="custom_key"]').inputValue()).toBe('');
    await saveButton(page).click();
    await expect.poll(() => message(page).textContent()).toBe('Укажите свой ключ ipatool или выберите режим «Рандом»');
    const [save] = await calls(page, 'save_settings');
    expect(save!.args.settings).not.toHaveProperty('ipatool_keychain_passphrase');
  });

  test('six clicks and leaving open nothing; seven in one visit open the menu for the session', async () => {
    const page = await openLoaded(settingsBackend());
    const versionLine = page.getByTestId('version-line');
    expect(await versionLine.textContent()).toBe('Dravin Beta 1.0.1 · build 1');
    for (let i = 0; i < 6; i += 1) await versionLine.click();
    await page.locator('aside a', { hasText: 'Установки' }).click();
    await page.locator('aside a', { hasText: 'Настройки' }).click();
    await expect.poll(() => saveButton(page).isEnabled()).toBe(true);
    await page.getByTestId('version-line').click();
    expect(await page.getByTestId('dev-menu').count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem('dravin-dev-menu'))).toBeNull();

    for (let i = 0; i < 6; i += 1) await page.getByTestId('version-line').click();
    await page.getByTestId('dev-menu').waitFor();
    expect(await message(page).textContent()).toBe('Меню разработчика открыто');
    expect(await page.evaluate(() => sessionStorage.getItem('dravin-dev-menu'))).toBe('1');

    await page.locator('aside a', { hasText: 'Установки' }).click();
    await page.locator('aside a', { hasText: 'Настройки' }).click();
    await page.getByTestId('dev-menu').waitFor();
    await page.getByRole('button', { name: 'Скрыть меню разработчика' }).click();
    expect(await page.getByTestId('dev-menu').count()).toBe(0);
    expect(await page.evaluate(() => sessionStorage.getItem('dravin-dev-menu'))).toBeNull();
  });
});

describe('cache', () => {
  test('a cached IPA is installed and another deleted', async () => {
    const page = await openLoaded(settingsBackend());
    const rows = page.getByTestId('cached-ipa');
    expect(await rows.allInnerTexts()).toEqual([
      'СберБанк Онлайн\nv15.2.0 · 178.7 МБ · ru.sberbankmobile · подходит',
      'legacy.ipa\n1.5 КБ',
    ]);
    expect(await page.getByTestId('cache-size').textContent()).toBe('178.7 МБ');
    await rows.nth(0).getByRole('button', { name: 'Установить' }).click();
    await expect.poll(() => message(page).textContent()).toBe('IPA добавлен в очередь установки');
    expect((await calls(page, 'enqueue_local_install')).map((call) => call.args)).toEqual([{ path: IPAS[0]!.path }]);

    await rows.nth(0).getByRole('button', { name: 'Удалить' }).click();
    await expect.poll(() => message(page).textContent()).toBe('IPA удалён из кэша');
    expect((await calls(page, 'delete_cached_ipa')).map((call) => call.args)).toEqual([{ input: { filename: IPAS[0]!.filename } }]);
    expect(await rows.allInnerTexts()).toEqual(['legacy.ipa\n1.5 КБ']);
    expect(await page.getByTestId('cache-size').textContent()).toBe('1.5 КБ');
  });

  test('a clear that fails part-way shows the failure and lists only the files still there', async () => {
    const page = await openLoaded(settingsBackend({ clearFailsAfter: 1 }));
    await page.getByRole('button', { name: 'Очистить' }).click();
    await expect.poll(() => message(page).textContent()).toBe(
      'Недостаточно прав для выполнения операции. Проверьте доступ к файлу или папке.',
    );
    await expect.poll(() => page.getByTestId('cached-ipa').allInnerTexts()).toEqual(['legacy.ipa\n1.5 КБ']);
    expect(await page.getByTestId('cache-size').textContent()).toBe('1.5 КБ');

    await page.evaluate(() => (window.__fakeBackend!.state.cache.clearFailsAfter = null));
    await page.getByRole('button', { name: 'Очистить' }).click();
    await expect.poll(() => message(page).textContent()).toBe('Кэш очищен');
    expect(await page.getByTestId('cached-ipas').innerText()).toBe('Сохранённых IPA пока нет');
    expect(await page.getByTestId('cache-size').textContent()).toBe('0 Б');
    expect(await calls(page, 'list_cached_ipas').then((list) => list.length)).toBe(2);
  });

  test('a save with another cache folder lists that folder; a save with the same one asks nothing', async () => {
    const page = await openLoaded(settingsBackend({ folder: FOLDER }));
    expect(await page.getByTestId('cached-ipa').count()).toBe(2);
    const folderField = page.locator('input[name="downloads_dir"]');
    await folderField.fill('/media/ipa-cache');
    await saveButton(page).click();
    await expect.poll(() => message(page).textContent()).toBe('Настройки сохранены');
    expect(await page.getByTestId('cached-ipas').innerText()).toBe('Сохранённых IPA пока нет');
    expect(await page.getByTestId('cache-size').textContent()).toBe('0 Б');

    await saveButton(page).click();
    await expect.poll(() => calls(page, 'save_settings').then((list) => list.length)).toBe(2);
    await expect.poll(() => saveButton(page).isEnabled()).toBe(true);
    expect((await calls(page, 'list_cached_ipas')).length).toBe(2);

    await folderField.fill(FOLDER);
    await saveButton(page).click();
    await expect.poll(() => page.getByTestId('cached-ipa').count()).toBe(2);
    expect(await page.getByTestId('cache-size').textContent()).toBe('178.7 МБ');
    await page.getByTestId('cached-ipa').nth(1).getByRole('button', { name: 'Удалить' }).click();
    await expect.poll(() => message(page).textContent()).toBe('IPA удалён из кэша');
  });

  // What the folder holds changed behind the page's back: no removal is told that did not happen.
  test.each([
    {
      name: 'a file already gone is not told as deleted',
      change: { ipas: IPAS.slice(1) } as Partial<CacheState>,
      press: 'Удалить',
      shown: notInCacheText(IPAS[0]!.filename),
      rows: ['legacy.ipa\n1.5 КБ'],
      size: '1.5 КБ',
    },
    {
      name: 'a deletion in a folder that vanished says the folder is gone',
      change: { folderMissing: true },
      press: 'Удалить',
      shown: missingFolderText(FOLDER),
      rows: [],
      size: '0 Б',
    },
    {
      name: 'a clear of a folder that vanished is no clear',
      change: { folderMissing: true },
      press: 'Очистить',
      shown: missingFolderText(FOLDER),
      rows: [],
      size: '0 Б',
    },
  ])('$name', async ({ change, press, shown, rows, size }) => {
    const page = await openLoaded(settingsBackend({ folder: FOLDER }));
    await page.evaluate((patch) => Object.assign(window.__fakeBackend!.state.cache, patch), change);
    const button =
      press === 'Удалить'
        ? page.getByTestId('cached-ipa').nth(0).getByRole('button', { name: 'Удалить' })
        : page.getByRole('button', { name: 'Очистить' });
    await button.click();
    await expect.poll(() => message(page).textContent()).toBe(shown);
    await expect.poll(() => page.getByTestId('cached-ipa').allInnerTexts()).toEqual(rows);
    expect(await page.getByTestId('cache-size').textContent()).toBe(size);
    expect(await page.getByTestId('cache-error').count()).toBe(0);
  });
});

describe('self-update', () => {
  test('a check finds a release, the download moves the bar and the installer starts', async () => {
    const update = {
      ...defaultUpdateState(),
      check: { has_update: true, version: '1.1.0', build: '4', download_url: 'https://example.invalid/DravinSetup.exe', notes: 'Исправления', mandatory: false },
    };
    const page = await openLoaded(settingsBackend({}, { state: { update } }));
    await page.getByRole('button', { name: 'Проверить' }).click();
    await expect.poll(() => message(page).textContent()).toBe('Доступна версия 1.1.0');
    const box = page.getByTestId('update-box');
    expect(await box.locator('div.font-semibold').textContent()).toBe('Dravin 1.1.0');
    expect(await box.locator('p').textContent()).toBe('Исправления');
    await box.getByRole('button', { name: 'Скачать и установить' }).click();
    await expect.poll(() => page.evaluate(() => window.__fakeBackend!.state.update.installed)).toEqual([update.savedPath]);
    expect((await calls(page, 'download_update')).map((call) => call.args)).toEqual([{ url: update.check.download_url }]);
    expect(await box.getByTestId('ota-bar').evaluate((bar) => bar.style.width)).toBe('100%');
    // The backend ends the process; until then the page stays busy.
    expect(await saveButton(page).isDisabled()).toBe(true);

    await page.evaluate(() => (window.__fakeBackend!.state.update.check = { ...window.__fakeBackend!.state.update.check, has_update: false }));
    await page.getByRole('button', { name: 'Проверить' }).click();
    await expect.poll(() => message(page).textContent()).toBe('Установлена последняя версия');
    expect(await page.getByTestId('update-box').count()).toBe(0);
  });
});

describe('self-update failures', () => {
  test('each failed download is told with its reason, and the download can be tried again', async () => {
    const update = {
      ...defaultUpdateState(),
      check: { has_update: true, version: '1.1.0', build: '4', download_url: 'https://example.invalid/DravinSetup', notes: null, mandatory: false },
    };
    const page = await openLoaded(settingsBackend({}, { state: { update } }));
    await page.getByRole('button', { name: 'Проверить' }).click();
    const box = page.getByTestId('update-box');
    await box.waitFor();
    const failures = [
      'Не удалось скачать обновление: не удалось подключиться к сервису. Проверьте интернет и повторите попытку.',
      'Не удалось скачать обновление: сервис временно недоступен. Повторите попытку позже.',
      'Не удалось скачать обновление: по адресу загрузки открылась веб-страница, а не файл обновления. Повторите попытку позже.',
      'Загрузка обновления прервана: произошла сетевая ошибка. Проверьте интернет и повторите попытку.',
      'Не удалось скачать обновление: в этой сборке Dravin нет ключа разработчика для проверки подписи, поэтому обновления не принимаются.',
    ];
    for (const failure of failures) {
      await page.evaluate((text) => window.__fakeBackend!.failWith('download_update', text), failure);
      await box.getByRole('button', { name: 'Скачать и установить' }).click();
      await expect.poll(() => message(page).textContent()).toBe(failure);
      expect(await box.getByRole('button', { name: 'Скачать и установить' }).isEnabled()).toBe(true);
    }
    expect(await calls(page, 'install_downloaded_update')).toEqual([]);
  });
});

// The window at its smallest: the page is far taller than the content area, and each answer
// must be seen where its control was pressed.
describe('answers at 980 × 640', () => {
  const FAILED_DOWNLOAD = 'Не удалось скачать обновление: не удалось подключиться к сервису. Проверьте интернет и повторите попытку.';
  // A failure with a log far longer than the content area is high.
  const LONG_FAILURE = [
    'Не удалось скачать обновление: сервис временно недоступен. Повторите попытку позже.',
    ...Array.from({ length: 80 }, (_, line) => `строка журнала ${line + 1}: соединение сброшено`),
  ].join('\n');

  const inView = (page: Page) =>
    message(page).evaluate((box) => {
      const shown = box.getBoundingClientRect();
      const area = document.querySelector('main')!.getBoundingClientRect();
      return shown.top >= area.top - 0.5 && shown.bottom <= area.bottom + 0.5 && shown.height > 0;
    });

  async function openSmall(): Promise<Page> {
    const update = {
      ...defaultUpdateState(),
      check: { has_update: true, version: '1.1.0', build: '4', download_url: 'https://example.invalid/DravinSetup', notes: null, mandatory: false },
    };
    const page = await openLoaded(settingsBackend({}, { state: { update } }));
    await page.setViewportSize({ width: 980, height: 640 });
    await page.getByRole('button', { name: 'Проверить' }).click();
    await page.getByTestId('update-box').waitFor();
    return page;
  }

  // Brings the control to the bottom (or top) edge of the content area, as a user scrolls to it, and presses it.
  async function pressAtEdge(page: Page, name: string, edge: 'end' | 'start' = 'end', times = 1): Promise<void> {
    const control = name === 'version line' ? page.getByTestId('version-line') : page.getByRole('button', { name, exact: true }).first();
    await control.evaluate((element, edge) => element.scrollIntoView({ block: edge }), edge);
    for (let press = 0; press < times; press++) await control.click();
  }

  test.each([
    ['"Скачать и установить"', 'Скачать и установить', FAILED_DOWNLOAD, 'end', 1],
    ['"Проверить"', 'Проверить', 'Доступна версия 1.1.0', 'end', 1],
    ['"Очистить"', 'Очистить', 'Кэш очищен', 'end', 1],
    ['"Удалить"', 'Удалить', 'IPA удалён из кэша', 'end', 1],
    ['"Установить" of a cached IPA', 'Установить', 'IPA добавлен в очередь установки', 'end', 1],
    ['"Сгенерировать новый"', 'Сгенерировать новый', 'Создан новый случайный ключ. Если Apple ID уже подключён — войдите снова.', 'end', 1],
    ['seven clicks on the version line', 'version line', 'Меню разработчика открыто', 'end', 7],
    ['"Сохранить" with the page scrolled to it', 'Сохранить', 'Настройки сохранены', 'start', 1],
  ] as const)('%s is answered inside the view', async (_name, control, shown, edge, times) => {
    const page = await openSmall();
    await page.evaluate((text) => window.__fakeBackend!.failWith('download_update', text), FAILED_DOWNLOAD);
    await pressAtEdge(page, control, edge, times);
    await expect.poll(() => message(page).textContent()).toBe(shown);
    await expect.poll(() => inView(page)).toBe(true);
  });

  test('an answer longer than the view is seen from its first line, and scrolls in its box', async () => {
    const page = await openSmall();
    await page.evaluate((text) => window.__fakeBackend!.failWith('download_update', text), LONG_FAILURE);
    await pressAtEdge(page, 'Скачать и установить');
    await expect.poll(() => message(page).textContent()).toBe(LONG_FAILURE);
    await expect.poll(() => inView(page)).toBe(true);
    const box = await message(page).evaluate((box) => ({ scrolls: box.scrollHeight > box.clientHeight, top: box.scrollTop }));
    expect(box).toEqual({ scrolls: true, top: 0 });
    await page.screenshot({ path: join(SCREENSHOT_DIR, 'settings-long-answer.png'), animations: 'disabled' });
  });
});

describe('looks', () => {
  test.each(LOOKS)('$name', async ({ name, settings }) => {
    const update = {
      ...defaultUpdateState(),
      check: { has_update: true, version: '1.1.0', build: '4', download_url: 'https://example.invalid/DravinSetup.exe', notes: null, mandatory: false },
    };
    const page = await openLoaded(settingsBackend({}, { settings, state: { update } }));
    await page.getByRole('button', { name: 'Проверить' }).click();
    await page.getByTestId('update-box').waitFor();
    await screenshot(page, `settings-${name}`, 1750);
  });

  test('no page met a problem', () => session.expectNoProblems());
});
