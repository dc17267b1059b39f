// Long and hostile texts on every page at the window's smallest size, 980 × 640: a text cut with
// an ellipsis carries its whole text as its tooltip, the release notes can be read whole, markup
// stays text, and nothing pushes the layout wider than the window.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { CachedIpa, InstallJob } from '../../src/api/records';
import type { FakeBackendOptions } from '../fake-backend';
import { defaultCacheState } from '../fake-backend/commands/cache';
import { defaultUpdateState } from '../fake-backend/commands/update';
import { cataloguePageState } from '../fixtures/catalogue-page';
import { emit, pageSession, screenshot, SCREENSHOT_DIR } from './page-session';

const session = pageSession();

const SMALLEST = { width: 980, height: 640 };

const LONG_TITLE = 'Приложение с очень длинным названием для проверки '.repeat(10).slice(0, 500);
const NO_SPACES = 'Сверхдлинноеназваниебезединогопробела'.repeat(5);
// 64 characters before the "@", 254 in all: the longest address there is.
const LONG_EMAIL = `${'a'.repeat(64)}@${'b'.repeat(63)}.${'c'.repeat(63)}.${'d'.repeat(58)}.ru`;
const MARKUP = '<b>Жирный</b> <img src="x" onerror="window.__injected = 1"> <script>window.__injected = 1</script>';
const NOTES = `${MARKUP} Исправления и ускорение.\n`.repeat(200).slice(0, 20_000);
const LONG_DEVICE = 'iPhone Константина Константинопольского-Преображенского из отдела разработки';

test('the texts are as long as meant', () => {
  expect([LONG_TITLE.length, LONG_EMAIL.length, NOTES.length]).toEqual([500, 254, 20_000]);
});

async function openSmall(path: string, options: FakeBackendOptions): Promise<Page> {
  const page = await session.open(path, options);
  await page.setViewportSize(SMALLEST);
  return page;
}

// Every element drawn cut (an ellipsis on one line, or lines clamped), with its text and tooltip.
const cutTexts = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('body *')]
      .filter((element) => {
        const style = getComputedStyle(element);
        const clamps = style.webkitLineClamp !== 'none' && style.webkitLineClamp !== '';
        if (style.textOverflow !== 'ellipsis' && !clamps) return false;
        return element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1;
      })
      .map((element) => ({ text: element.textContent ?? '', title: element.getAttribute('title') })),
  );

async function expectWholeTooltips(page: Page, mustBeCut: string[]): Promise<void> {
  const cut = await cutTexts(page);
  for (const { text, title } of cut) expect(title, `the cut text "${text.slice(0, 60)}…"`).toBe(text);
  for (const text of mustBeCut) expect(cut.map((entry) => entry.text), `"${text.slice(0, 40)}…" is cut`).toContain(text);
}

// Nothing wider than the window: no scrolling sideways in the content area or the banner bar,
// and the title bar's buttons still at the window's right edge.
async function expectLayoutHolds(page: Page): Promise<void> {
  const widths = await page.evaluate(() => {
    const main = document.querySelector('main')!;
    const banners = document.querySelector('.update-banner')?.parentElement;
    return {
      document: document.documentElement.scrollWidth,
      main: main.scrollWidth - main.clientWidth,
      banners: banners ? banners.scrollWidth - banners.clientWidth : 0,
      close: document.querySelector('button[aria-label="Закрыть"]')!.getBoundingClientRect().right,
      sidebar: document.querySelector('aside')!.getBoundingClientRect().width,
    };
  });
  expect(widths).toEqual({ document: SMALLEST.width, main: 0, banners: 0, close: SMALLEST.width, sidebar: 236 });
}

const expectNoMarkup = async (page: Page) => {
  expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();
  expect(await page.locator('body b, body img[src="x"], #root script').count()).toBe(0);
};

describe('at 980 × 640', () => {
  test('catalogue cards and the dialog', async () => {
    const catalogue = cataloguePageState();
    const sber = catalogue.resolutions.sber as Record<string, unknown>;
    const items = [
      { id: 'long', title: LONG_TITLE, version: '1.0', in_store: true },
      { id: 'nospace', title: NO_SPACES, version: NO_SPACES, min_ios: '15.0', in_store: false },
      ...catalogue.items.slice(0, 2),
    ];
    const resolution = { ...sber, app_id: 'long', app_title: LONG_TITLE, title: NO_SPACES, description: MARKUP + NO_SPACES, message: NO_SPACES };
    const page = await openSmall('/', { state: { catalogue: { ...catalogue, items, resolutions: { ...catalogue.resolutions, long: resolution } } } });
    await page.locator('main button.panel.group').nth(3).waitFor();
    await expectWholeTooltips(page, [LONG_TITLE, NO_SPACES]);
    await expectLayoutHolds(page);
    await screenshot(page, 'long-catalogue', SMALLEST.height);

    await page.locator('main button.panel.group').first().click();
    const dialog = page.getByRole('dialog', { name: LONG_TITLE });
    await dialog.waitFor();
    // The dialog scrolls inside the window rather than growing out of it, and never sideways.
    const box = await dialog.locator('.panel').evaluate((panel) => ({
      bottom: panel.getBoundingClientRect().bottom,
      sideways: panel.scrollWidth - panel.clientWidth,
    }));
    expect(box.bottom).toBeLessThanOrEqual(SMALLEST.height);
    expect(box.sideways).toBe(0);
    expect(await dialog.innerText()).toContain(MARKUP);
    await expectNoMarkup(page);
    await screenshot(page, 'long-catalogue-dialog', SMALLEST.height);
  });

  test('devices and their applications', async () => {
    const device = (udid: string, name: string) => ({ udid, device_name: name, product_type: NO_SPACES, product_version: '17.2.1', battery_current_capacity: 80 });
    const page = await openSmall('/devices', {
      settings: { selected_device_udid: 'A1' },
      state: {
        devices: {
          devices: [device('A1', LONG_DEVICE), device('B2', NO_SPACES)],
          installedApps: {
            A1: [
              { bundle_id: `com.example.${NO_SPACES}`, name: LONG_TITLE, version: '1.0' },
              { bundle_id: 'com.example.short', name: MARKUP, version: NO_SPACES.slice(0, 12) },
            ],
          },
          trustAnswer: '',
        },
      },
    });
    await page.getByRole('button', { name: 'Показать приложения' }).click();
    await page.getByTestId('installed-app').first().waitFor();
    await expectWholeTooltips(page, [LONG_DEVICE, NO_SPACES, LONG_TITLE, `com.example.${NO_SPACES}`]);
    await expectLayoutHolds(page);
    await expectNoMarkup(page);
    await screenshot(page, 'long-devices', SMALLEST.height);
  });

  test('Apple IDs', async () => {
    const page = await openSmall('/account', {
      state: {
        account: {
          known: [],
          accounts: [
            { email: LONG_EMAIL, session_state: 'active', added_at: 1 },
            { email: `${NO_SPACES}@example.com`, session_state: 'expired', added_at: 2 },
          ],
          active: LONG_EMAIL,
          switchFailures: {},
          sessionCheck: 'answers',
        },
      },
    });
    await page.getByTestId('account-row').nth(1).waitFor();
    await expectWholeTooltips(page, [LONG_EMAIL, `${NO_SPACES}@example.com`]);
    await expectLayoutHolds(page);
    await screenshot(page, 'long-account', SMALLEST.height);
  });

  test('jobs and history', async () => {
    const job = (id: string, status: string, error: string | null): InstallJob => ({
      id,
      title: LONG_TITLE,
      subtitle: NO_SPACES,
      phase: 'download',
      percent: 40,
      message: MARKUP + NO_SPACES,
      status,
      error,
      created_at: 1_760_000_000 - Number(id),
      kind: 'install',
      retryable: true,
    });
    const entry = (id: string) => ({ id, kind: 'export', title: NO_SPACES, subtitle: LONG_TITLE, status: 'done', finished_at: 1_760_000_000, account_email: LONG_EMAIL });
    const page = await openSmall('/installs', {
      state: { jobs: { jobs: [job('1', 'running', null), job('2', 'failed', `Ошибка: ${NO_SPACES}`)], history: [entry('h1'), entry('h2')], exportsOpened: 0 } },
    });
    await page.getByTestId('history-row').nth(1).waitFor();
    await expectWholeTooltips(page, [LONG_TITLE, NO_SPACES, MARKUP + NO_SPACES]);
    await expectLayoutHolds(page);
    await expectNoMarkup(page);
    await screenshot(page, 'long-installs', SMALLEST.height);
  });

  test('cached IPAs and the release notes in Settings', async () => {
    const ipa = (filename: string, name: string | null): CachedIpa => ({
      filename,
      path: `/home/user/downloads/${filename}`,
      bundle_id: 'com.example.app',
      name,
      version: NO_SPACES.slice(0, 30),
      size: 1000,
      modified_at: 1_765_000_000,
      device_compatible: true,
    });
    const notes = { has_update: true, version: '1.0.2', build: '2', download_url: 'https://example.com/DravinSetup.exe', notes: NOTES, mandatory: false };
    const page = await openSmall('/settings', {
      state: {
        cache: { ...defaultCacheState(), ipas: [ipa('long.ipa', LONG_TITLE), ipa(`${NO_SPACES}.ipa`, null)] },
        update: { ...defaultUpdateState(), check: notes },
      },
    });
    await page.getByTestId('cached-ipa').nth(1).waitFor();
    await page.getByRole('button', { name: 'Проверить' }).click();
    const box = page.getByTestId('update-notes');
    await box.waitFor();
    expect(await box.textContent()).toBe(NOTES);
    // The notes scroll inside their box, which stays a few lines high.
    const size = await box.evaluate((element) => ({ height: element.clientHeight, scrolls: element.scrollHeight > element.clientHeight }));
    expect(size.scrolls).toBe(true);
    expect(size.height).toBeLessThanOrEqual(160);
    await expectWholeTooltips(page, [LONG_TITLE, `${NO_SPACES}.ipa`]);
    await expectLayoutHolds(page);
    await expectNoMarkup(page);
    await box.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENSHOT_DIR, 'long-settings-notes.png'), animations: 'disabled' });
  });

  test('banners: a long title, and release notes that open whole', async () => {
    const page = await openSmall('/', { state: { catalogue: cataloguePageState() } });
    await emit(page, 'app-update-found', {
      app_id: 'long',
      title: LONG_TITLE,
      bundle_id: 'com.example.long',
      installed_version: NO_SPACES,
      remote_version: NO_SPACES,
      in_store: true,
      app_store_id: '1',
      min_ios: null,
    });
    const update = { has_update: true, version: '1.0.2', build: '2', download_url: null, notes: NOTES, mandatory: false };
    await emit(page, 'ota-available', { update, auto_install: false });
    await page.locator('.update-banner').nth(1).waitFor();
    await expectWholeTooltips(page, [`Доступно обновление ${LONG_TITLE}`, NOTES]);
    await expectLayoutHolds(page);
    await expectNoMarkup(page);
    await screenshot(page, 'long-banners', SMALLEST.height);

    const notesBanner = page.locator('.update-banner').nth(1);
    expect(await page.getByRole('button', { name: 'Показать полностью' }).count()).toBe(2);
    await notesBanner.getByRole('button', { name: 'Показать полностью' }).click();
    const whole = notesBanner.getByTestId('banner-whole-text');
    expect(await whole.textContent()).toBe(NOTES);
    const size = await whole.evaluate((element) => ({ height: element.clientHeight, scrolls: element.scrollHeight > element.clientHeight }));
    expect(size.scrolls).toBe(true);
    expect(size.height).toBeLessThanOrEqual(144);
    await expectLayoutHolds(page);
    await expectNoMarkup(page);
    // Even with both banners and the box open, the content area keeps a good part of the window.
    expect(await page.locator('main').evaluate((main) => main.clientHeight)).toBeGreaterThan(240);
    await screenshot(page, 'long-banners-notes', SMALLEST.height);
    await notesBanner.getByRole('button', { name: 'Показать кратко' }).click();
    expect(await whole.count()).toBe(0);

    // A short text fits its line and offers no box.
    await emit(page, 'ota-available', { update: { ...update, notes: 'Исправления' }, auto_install: false });
    await expect.poll(() => notesBanner.innerText()).toContain('Исправления');
    expect(await notesBanner.getByRole('button', { name: 'Показать полностью' }).count()).toBe(0);
  });

  test('no page met a problem', () => session.expectNoProblems());
});
