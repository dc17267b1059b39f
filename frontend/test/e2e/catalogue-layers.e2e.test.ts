// The Catalogue page's layers against the fake backend: a card's check that waits behind a
// running download and can be left, Escape on every dialog, and the exports folder button that
// only a saved export offers.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { InstallJob } from '../../src/api/records';
import { cataloguePageState } from '../fixtures/catalogue-page';
import { calls, emit, pageSession, screenshot } from './page-session';

const session = pageSession();

const CHECK_TEXT = 'Проверяем доступные версии в покупках Apple ID…';
const WAITING_TEXT = 'Ожидаем окончания текущей загрузки…';

function job(id: string, kind: string, status: string): InstallJob {
  return {
    id,
    title: 'Заметки Плюс',
    subtitle: kind === 'export' ? 'Экспорт IPA' : 'com.example.notes',
    phase: status === 'running' ? 'download' : status,
    percent: 40,
    message: 'Загрузка IPA',
    status,
    error: status === 'failed' ? 'Сбой загрузки' : null,
    created_at: 1_760_000_000,
    kind,
    retryable: kind !== 'open_exports',
  };
}

async function openCatalogue(jobs: InstallJob[] = []): Promise<Page> {
  const page = await session.open('/', {
    state: { catalogue: cataloguePageState(), jobs: { jobs, history: [], exportsOpened: 0 } },
  });
  await expect.poll(() => cards(page).count()).toBe(6);
  return page;
}

const cards = (page: Page) => page.locator('main button.panel.group');
const card = (page: Page, title: string) => cards(page).filter({ has: page.locator('h3', { hasText: title }) });
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });

// The next call of `cmd` waits until `release(page)`.
const hold = (page: Page, cmd: string) =>
  page.evaluate((cmd) => {
    (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold(cmd);
  }, cmd);
const release = (page: Page) => page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());

// Whether a press at the middle of the element reaches it, not a layer over it.
const reachable = (target: Locator) =>
  target.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && (element === hit || element.contains(hit));
  });

const focused = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.innerText.trim() ?? '');
const windowCalls = async (page: Page) => (await calls(page)).filter((call) => call.cmd.startsWith('plugin:window|')).map((call) => call.cmd);

describe('a check behind a running download', () => {
  test.each([
    ['"Отмена"', (page: Page) => dialog(page, CHECK_TEXT).getByRole('button', { name: 'Отмена' }).click()],
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
  ])('leaves the title bar and the sidebar usable; %s leaves it and the late answer opens nothing', async (_way, leave) => {
    const page = await openCatalogue([job('download', 'install', 'running')]);
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    const layer = dialog(page, CHECK_TEXT);
    await layer.getByText(WAITING_TEXT).waitFor();
    await layer.getByRole('button', { name: 'Отмена' }).waitFor();
    await screenshot(page, 'catalogue-check-waits');

    // The shell beside the layer takes presses; the cards under it do not.
    for (const label of ['Свернуть', 'Развернуть', 'Закрыть']) {
      const button = page.getByRole('button', { name: label, exact: true });
      expect(await reachable(button)).toBe(true);
      await button.click();
    }
    const drag = page.locator('header [data-dravin-drag-region]');
    const box = (await drag.boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => windowCalls(page)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
      'plugin:window|start_dragging',
    ]);
    for (const text of ['Каталог', 'Устройства', 'Настройки']) expect(await reachable(page.locator('aside a', { hasText: text }))).toBe(true);
    expect(await reachable(card(page, 'Т-Банк'))).toBe(false);
    // The keyboard reaches the shell too, but no card behind the layer.
    const seen = new Set<string>();
    for (let press = 0; press < 12; press++) {
      await page.keyboard.press('Tab');
      seen.add(await page.evaluate(() => document.activeElement?.closest('aside, header, [role="dialog"], main')?.tagName ?? 'BODY'));
    }
    expect([...seen].sort()).toEqual(['ASIDE', 'DIV', 'HEADER']);

    await leave(page);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await focused(page)).toContain('СберБанк Онлайн');
    await release(page);
    await expect.poll(() => calls(page, 'resolve_catalog_install').then((list) => list.length)).toBe(1);
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);

    // A new press checks again, and its answer opens the dialog.
    await card(page, 'Т-Банк').click();
    await dialog(page, 'Т-Банк').waitFor();
  });

  test('a press on the sidebar leaves the page and the check with it', async () => {
    const page = await openCatalogue([job('download', 'export', 'running')]);
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, CHECK_TEXT).getByRole('button', { name: 'Отмена' }).waitFor();
    await page.locator('aside a', { hasText: 'Установки' }).click();
    await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe('Установки');
    await release(page);
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await page.evaluate(() => location.hash)).toBe('#/installs');
  });

  test('says so only while the download runs; the layer stays until the answer', async () => {
    const page = await openCatalogue([job('download', 'install', 'running')]);
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    const layer = dialog(page, CHECK_TEXT);
    await layer.getByText(WAITING_TEXT).waitFor();
    // Another job's end changes nothing; the awaited one's takes the line away.
    await emit(page, 'install-progress', { job_id: 'other', phase: 'complete', percent: 100, message: '', status: 'done', error: null });
    await page.waitForTimeout(100);
    expect(await layer.getByText(WAITING_TEXT).count()).toBe(1);
    await emit(page, 'install-progress', { job_id: 'download', phase: 'complete', percent: 100, message: 'Установка завершена', status: 'done', error: null });
    await expect.poll(() => layer.getByText(WAITING_TEXT).count()).toBe(0);
    expect(await layer.getByRole('button', { name: 'Отмена' }).count()).toBe(1);
    await release(page);
    await dialog(page, 'СберБанк Онлайн').waitFor();
    expect(await dialog(page, CHECK_TEXT).count()).toBe(0);
  });

  test.each([
    ['no job', []],
    ['a queued install', [job('queued', 'install', 'queued')]],
    ['a finished export', [job('saved', 'export', 'done')]],
    ['the exports folder opening', [job('folder', 'open_exports', 'running')]],
  ])('with %s the check covers the whole window as before', async (_name, jobs) => {
    const page = await openCatalogue(jobs);
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    const layer = dialog(page, CHECK_TEXT);
    await layer.waitFor();
    await expect.poll(() => calls(page, 'list_install_jobs').then((list) => list.length)).toBe(1);
    await page.waitForTimeout(100);
    expect(await layer.getByRole('button').count()).toBe(0);
    expect(await layer.getByText(WAITING_TEXT).count()).toBe(0);
    expect(await reachable(page.getByRole('button', { name: 'Закрыть', exact: true }))).toBe(false);
    expect(await reachable(page.locator('aside a', { hasText: 'Устройства' }))).toBe(false);
    await page.keyboard.press('Escape');
    expect(await layer.count()).toBe(1);
    await release(page);
    await dialog(page, 'СберБанк Онлайн').waitFor();
  });
});

describe('Escape', () => {
  test('closes the resolution dialog, the versions panel and the error dialog, the topmost first', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').focus();
    await page.keyboard.press('Enter');
    const shown = dialog(page, 'СберБанк Онлайн');
    await shown.getByRole('button', { name: 'Выбрать другую версию' }).focus();
    await page.keyboard.press('Enter');
    const panel = dialog(page, 'Другие версии');
    await panel.getByText('Доступные версии · iPhone iOS 17.0.1').waitFor();
    await page.keyboard.press('Escape');
    expect(await panel.count()).toBe(0);
    expect(await focused(page)).toBe('Выбрать другую версию');
    await page.keyboard.press('Escape');
    expect(await shown.count()).toBe(0);
    expect(await focused(page)).toContain('СберБанк Онлайн');

    // An error over the dialog: the first Escape closes the error, the second the dialog.
    await page.evaluate(() => window.__fakeBackend!.failWith('enqueue_catalog_install', 'Очередь установок остановлена'));
    await card(page, 'СберБанк Онлайн').click();
    await shown.getByRole('button', { name: 'Установить на iPhone' }).focus();
    await page.keyboard.press('Enter');
    const error = dialog(page, 'Не удалось подобрать версию');
    await error.waitFor();
    await page.keyboard.press('Escape');
    expect(await error.count()).toBe(0);
    expect(await shown.count()).toBe(1);
    expect(await focused(page)).toBe('Установить на iPhone');
    await page.keyboard.press('Escape');
    expect(await page.getByRole('dialog').count()).toBe(0);

    // An error on its own gives the focus back to the card.
    await card(page, 'Газпромбанк').focus();
    await page.keyboard.press('Enter');
    await error.waitFor();
    await page.keyboard.press('Escape');
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await focused(page)).toContain('Газпромбанк');
  });

  test('does not close the versions panel while its probe runs', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').click();
    await hold(page, 'probe_account_restore_for_app');
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).click();
    const panel = dialog(page, 'Другие версии');
    await panel.getByText('Проверяем покупки Apple ID для этого приложения…').first().waitFor();
    await page.keyboard.press('Escape');
    expect(await panel.count()).toBe(1);
    await release(page);
    await panel.getByRole('button', { name: 'Назад' }).waitFor();
    await page.keyboard.press('Escape');
    expect(await panel.count()).toBe(0);
  });
});

describe('"Открыть папку Dravin"', () => {
  const folderButton = (page: Page, title: string) => dialog(page, title).getByRole('button', { name: 'Открыть папку Dravin' });

  test.each([
    ['no export', false, []],
    ['an export that failed', false, [job('export', 'export', 'failed')]],
    ['an export still running', false, [job('export', 'export', 'running')]],
    ['a cancelled export and a saved install', false, [job('export', 'export', 'cancelled'), job('install', 'install', 'done')]],
    ['a saved export', true, [job('failed', 'export', 'failed'), job('export', 'export', 'done')]],
  ])('with %s: offered %s', async (_name, offered, jobs) => {
    const page = await openCatalogue(jobs);
    await card(page, 'Т-Банк').click();
    await dialog(page, 'Т-Банк').waitFor();
    await expect.poll(() => calls(page, 'list_install_jobs').then((list) => list.length)).toBe(1);
    await expect.poll(() => folderButton(page, 'Т-Банк').count()).toBe(offered ? 1 : 0);
  });

  test('appears once the queued export is saved, and stays for the session', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Скачать IPA-файл' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/installs');
    expect(await page.evaluate(() => sessionStorage.getItem('dravin-export-queued'))).toBeNull();

    await page.locator('aside a', { hasText: 'Каталог' }).click();
    await card(page, 'Т-Банк').click();
    await dialog(page, 'Т-Банк').waitFor();
    expect(await folderButton(page, 'Т-Банк').count()).toBe(0);

    // The export ends while the dialog is open: the button comes with the event.
    const id = await page.evaluate(() => window.__fakeBackend!.state.jobs.jobs[0]!.id);
    await page.evaluate(() => Object.assign(window.__fakeBackend!.state.jobs.jobs[0]!, { status: 'done', phase: 'complete' }));
    await emit(page, 'install-progress', { job_id: id, phase: 'complete', percent: 100, message: 'Сохранено', status: 'done', error: null });
    await folderButton(page, 'Т-Банк').waitFor();
    expect(await page.evaluate(() => sessionStorage.getItem('dravin-export-queued'))).toBe('1');

    // Even when the job list is gone, the session remembers.
    await page.evaluate(() => {
      window.__fakeBackend!.state.jobs.jobs = [];
    });
    await page.keyboard.press('Escape');
    await page.locator('aside a', { hasText: 'Устройства' }).click();
    await page.locator('aside a', { hasText: 'Каталог' }).click();
    await card(page, 'Т-Банк').click();
    await folderButton(page, 'Т-Банк').click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/installs');
    expect((await calls(page, 'enqueue_open_exports_folder')).map((call) => call.args)).toEqual([{}]);
  });

  test('no page met a problem', () => session.expectNoProblems());
});
