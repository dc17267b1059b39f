// The Catalogue page's layers against the fake backend: a card's check that can always be left
// and says when it waits behind a running download, Escape, Shift+Tab and the focus ring on every
// layer, and the exports folder button that only a saved export offers.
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
});

// A keyring that does not answer holds the check for a minute or more with no download running.
describe('a check with no download running', () => {
  test.each([
    ['no job', []],
    ['a queued install', [job('queued', 'install', 'queued')]],
    ['a finished export', [job('saved', 'export', 'done')]],
    ['the exports folder opening', [job('folder', 'open_exports', 'running')]],
  ])('with %s the layer leaves the shell free and says nothing of waiting', async (_name, jobs) => {
    const page = await openCatalogue(jobs);
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    const layer = dialog(page, CHECK_TEXT);
    await layer.getByRole('button', { name: 'Отмена' }).waitFor();
    await expect.poll(() => calls(page, 'list_install_jobs').then((list) => list.length)).toBe(1);
    await page.waitForTimeout(100);
    expect(await layer.getByText(WAITING_TEXT).count()).toBe(0);
    expect(await reachable(page.getByRole('button', { name: 'Закрыть', exact: true }))).toBe(true);
    expect(await reachable(page.locator('aside a', { hasText: 'Устройства' }))).toBe(true);
    expect(await reachable(card(page, 'Т-Банк'))).toBe(false);
    await release(page);
    await dialog(page, 'СберБанк Онлайн').waitFor();
    expect(await layer.count()).toBe(0);
  });

  test.each([
    ['"Отмена"', (page: Page) => dialog(page, CHECK_TEXT).getByRole('button', { name: 'Отмена' }).click()],
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
  ])('%s leaves it, the focus goes back to the card and the late answer opens nothing', async (_way, leave) => {
    const page = await openCatalogue();
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, CHECK_TEXT).getByRole('button', { name: 'Отмена' }).waitFor();
    await screenshot(page, 'catalogue-check');
    await leave(page);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await focused(page)).toContain('СберБанк Онлайн');
    await release(page);
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await card(page, 'Т-Банк').click();
    await dialog(page, 'Т-Банк').waitFor();
  });

  test('a failed check that was left shows no error either', async () => {
    const page = await openCatalogue();
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, CHECK_TEXT).getByRole('button', { name: 'Отмена' }).waitFor();
    await page.keyboard.press('Escape');
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.evaluate(() =>
      (window as unknown as { __held: { fail(error: string): void } }).__held.fail('Ошибка хранилища паролей: нет ответа'),
    );
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  test('a press on the sidebar leaves the page and the check with it', async () => {
    const page = await openCatalogue();
    await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, CHECK_TEXT).getByRole('button', { name: 'Отмена' }).waitFor();
    await page.locator('aside a', { hasText: 'Устройства' }).click();
    await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe('Устройства');
    await release(page);
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await page.evaluate(() => location.hash)).toBe('#/devices');
  });
});

// The name of what has the focus: its label, else its text.
const focusedName = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    return element?.getAttribute('aria-label') ?? element?.innerText.trim() ?? '';
  });

// Tab as WebKitGTK sends it: Shift+Tab comes as GDK's ISO_Left_Tab, which it names
// "Unidentified", and a page script that moves the focus on it gets no :focus-visible there,
// as after these untrusted events in Chromium.
const webkitTab = (page: Page, shift = false) =>
  page.evaluate((shift) => {
    const key = shift ? 'Unidentified' : 'Tab';
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent('keydown', { key, code: 'Tab', shiftKey: shift, bubbles: true, cancelable: true }));
  }, shift);

// Controls at the end of a layer's panel that cannot take focus.
const addHiddenEnd = (layer: Locator) =>
  layer.locator('.panel').first().evaluate((panel) => {
    const hidden = document.createElement('button');
    hidden.hidden = true;
    hidden.textContent = 'Скрытая';
    const invisible = document.createElement('button');
    invisible.style.visibility = 'hidden';
    invisible.textContent = 'Невидимая';
    const disabled = document.createElement('button');
    disabled.disabled = true;
    disabled.textContent = 'Недоступная';
    panel.append(hidden, invisible, disabled);
  });

type Opened = { layer: Locator; first: string; last: string };

const LAYERS: [string, (page: Page) => Promise<Opened>][] = [
  [
    'the install and export dialog',
    async (page) => {
      await card(page, 'СберБанк Онлайн').click();
      return { layer: dialog(page, 'СберБанк Онлайн'), first: 'Закрыть диалог', last: 'Отмена' };
    },
  ],
  [
    'the error dialog',
    async (page) => {
      await page.evaluate(() => window.__fakeBackend!.failWith('resolve_catalog_install', 'Сессия истекла'));
      await card(page, 'СберБанк Онлайн').click();
      return { layer: dialog(page, 'Не удалось подобрать версию'), first: 'Закрыть сообщение', last: 'Закрыть' };
    },
  ],
  [
    'the versions panel',
    async (page) => {
      await card(page, 'СберБанк Онлайн').click();
      await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).click();
      const layer = dialog(page, 'Другие версии');
      await layer.getByRole('button', { name: 'Назад' }).waitFor();
      return { layer, first: 'Обновить список', last: 'Назад' };
    },
  ],
  [
    'the check layer, with the sidebar and the title bar beside it',
    async (page) => {
      await hold(page, 'resolve_catalog_install');
      await card(page, 'СберБанк Онлайн').click();
      return { layer: dialog(page, CHECK_TEXT), first: 'Каталог', last: 'Отмена' };
    },
  ],
];

describe('Shift+Tab', () => {
  test.each(LAYERS)('in %s wraps from the first control to the last that can take focus', async (_name, openLayer) => {
    const page = await openCatalogue();
    const { layer, first, last } = await openLayer(page);
    await layer.getByRole('button', { name: last, exact: true }).waitFor();
    await addHiddenEnd(layer);
    const firstControl = page.getByRole(first === 'Каталог' ? 'link' : 'button', { name: first, exact: true });
    for (const [shiftTab, tab] of [
      [() => page.keyboard.press('Shift+Tab'), () => page.keyboard.press('Tab')],
      [() => webkitTab(page, true), () => webkitTab(page)],
    ] as const) {
      await firstControl.focus();
      await shiftTab();
      expect(await focusedName(page)).toBe(last);
      await tab();
      expect(await focusedName(page)).toBe(first);
      await shiftTab();
      await shiftTab();
      expect(await focusedName(page)).not.toBe(last);
    }
  });
});

// Whether what has the focus draws a ring: an outline that shows, or a box shadow.
const ringOfFocused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement;
    const style = getComputedStyle(element);
    const transparent = (colour: string) => colour === 'transparent' || /rgba\(.*,\s*0\)$/.test(colour);
    const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1 && !transparent(style.outlineColor);
    return { name: element.getAttribute('aria-label') ?? element.innerText.trim(), ring: outline };
  });

describe('the focus ring', () => {
  test.each([
    ['the check layer', CHECK_TEXT, ['Каталог', 'Устройства', 'Аккаунт', 'Установки', 'Настройки', 'Свернуть', 'Развернуть', 'Закрыть', 'Отмена']],
    ['the install and export dialog', 'СберБанк Онлайн', ['Закрыть диалог', 'Установить на iPhone', 'Скачать IPA-файл', 'Выбрать другую версию', 'Отмена']],
  ])('shows on every control that Tab reaches in %s', async (_name, layerName, names) => {
    const page = await openCatalogue();
    if (layerName === CHECK_TEXT) await hold(page, 'resolve_catalog_install');
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, layerName).getByRole('button', { name: 'Отмена' }).waitFor();
    const seen = new Map<string, boolean>();
    for (let press = 0; press < names.length + 2; press++) {
      await webkitTab(page);
      const { name, ring } = await ringOfFocused(page);
      seen.set(name, ring);
    }
    await screenshot(page, `focus-ring-${layerName === CHECK_TEXT ? 'check' : 'dialog'}`);
    expect([...seen.keys()].sort()).toEqual([...names].sort());
    expect([...seen].filter(([, ring]) => !ring).map(([name]) => name)).toEqual([]);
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
