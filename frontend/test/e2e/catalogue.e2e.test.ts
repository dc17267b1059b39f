// The Catalogue page in Chromium against the fake backend: loading, the install choice and its
// dialogs, the queueing calls with their exact inputs, the page's lifecycle and its looks.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { FakeBackendOptions } from '../fake-backend';
import { displayText } from '../../src/pages/catalogue/catalogue.logic';
import { searchCatalogue, type CatalogueItem } from '../../src/pages/catalogue/search.logic';
import { makeCatalogue } from '../fixtures/catalogue';
import { CATALOGUE_ITEMS, cataloguePageState, RESOLUTION_MESSAGES } from '../fixtures/catalogue-page';
import { calls, LOOKS, pageSession, protocolErrors, screenshot } from './page-session';

const session = pageSession();

function options(overrides: Parameters<typeof cataloguePageState>[0] = {}, more: FakeBackendOptions = {}): FakeBackendOptions {
  return { ...more, state: { ...more.state, catalogue: cataloguePageState(overrides) } };
}

async function openCatalogue(overrides: Parameters<typeof cataloguePageState>[0] = {}, more: FakeBackendOptions = {}): Promise<Page> {
  return session.open('/', options(overrides, more));
}

const cards = (page: Page) => page.locator('main button.panel.group');
const cardTitles = (page: Page) => page.locator('main button.panel.group h3').allTextContents();
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });
const card = (page: Page, title: string) => cards(page).filter({ has: page.locator('h3', { hasText: title }) });

describe('loading', () => {
  test('shows the loading box until the device has answered, then the cards', async () => {
    const page = await openCatalogue();
    await expect.poll(() => cards(page).count()).toBe(6);
    expect(await cardTitles(page)).toEqual(['СберБанк Онлайн', 'Т-Банк', 'Альфа-Банк', 'ВТБ Онлайн', 'Газпромбанк', 'Ozon Банк']);
    expect(await page.locator('main p').first().textContent()).toBe('Банки и важные приложения · iPhone iOS 17.0.1');
    const order = (await calls(page)).map((call) => call.cmd).filter((cmd) => cmd === 'fetch_catalog' || cmd === 'get_device_info');
    expect(order).toEqual(['fetch_catalog', 'get_device_info']);

    // A reload whose device call is held keeps the loading box up, even with the list answered.
    const held = await page.evaluate(() => {
      const hold = window.__fakeBackend!.hold('get_device_info');
      (window as unknown as { __held: typeof hold }).__held = hold;
      return true;
    });
    expect(held).toBe(true);
    await page.getByRole('button', { name: 'Обновить' }).click();
    await expect.poll(() => calls(page, 'fetch_catalog').then((list) => list.length)).toBe(2);
    await expect.poll(() => page.getByText('Загрузка каталога…').count()).toBe(1);
    expect(await cards(page).count()).toBe(0);
    // The box around the spinner has no background blur, which would be redone for each frame.
    expect(await page.getByRole('status').filter({ hasText: 'Загрузка каталога…' }).evaluate((box) => getComputedStyle(box).backdropFilter)).toBe('none');
    await page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
    await expect.poll(() => cards(page).count()).toBe(6);
  });

  test('a failed device call still ends the load, with the plain subtitle', async () => {
    const page = await openCatalogue({ deviceInfo: null });
    await expect.poll(() => cards(page).count()).toBe(6);
    expect(await page.locator('main p').first().textContent()).toBe('Банки и важные приложения для вашего iPhone');
  });

  test('an empty catalogue says so whatever the search holds', async () => {
    const page = await openCatalogue({ items: [] });
    await expect.poll(() => page.getByText('Каталог пока пуст').count()).toBe(1);
    await page.getByLabel('Поиск приложений').fill('zzz');
    expect(await page.getByText('Каталог пока пуст').count()).toBe(1);
    expect(await page.getByText('Найдено: 0').count()).toBe(1);
  });

  test('a load failure shows its text; the retry shows the list again', async () => {
    const page = await openCatalogue({}, { failures: { fetch_catalog: 'error sending request for url (https://vendor.example/main.php)' } });
    const failure = 'Не удалось подключиться к сервису. Проверьте интернет и повторите попытку.';
    await expect.poll(() => page.getByRole('alert').textContent()).toBe(failure);
    // A box that stands still keeps the panel's blur.
    await expect.poll(() => page.getByRole('alert').evaluate((box) => getComputedStyle(box).backdropFilter)).toBe('blur(24px)');
    expect(await calls(page, 'get_device_info')).toEqual([]);
    await page.evaluate(() => window.__fakeBackend!.clearFailure('fetch_catalog'));
    await page.getByRole('button', { name: 'Обновить' }).click();
    await expect.poll(() => cards(page).count()).toBe(6);
  });
});

describe('search row', () => {
  test('narrows the cards, counts them and clears', async () => {
    const page = await openCatalogue();
    await expect.poll(() => cards(page).count()).toBe(6);
    const field = page.getByLabel('Поиск приложений');
    await field.fill('газпром');
    await expect.poll(() => cardTitles(page)).toEqual(['Газпромбанк']);
    expect(await page.getByText('Найдено: 1').count()).toBe(1);
    // The alias and the synonyms rank the bank of that name first.
    await field.fill('тинькофф');
    await expect.poll(async () => (await cardTitles(page))[0]).toBe('Т-Банк');

    await field.fill('zzz');
    await expect.poll(() => page.getByText('Ничего не найдено').count()).toBe(1);
    expect(await page.getByText('Найдено: 0').count()).toBe(1);

    await field.fill('   ');
    await expect.poll(() => cards(page).count()).toBe(6);
    expect(await page.getByText(/^Найдено:/).count()).toBe(0);

    await field.fill('!!!');
    await expect.poll(() => page.getByText('Найдено: 6').count()).toBe(1);

    await page.getByRole('button', { name: 'Очистить поиск' }).click();
    expect(await field.inputValue()).toBe('');
    expect(await page.getByRole('button', { name: 'Очистить поиск' }).count()).toBe(0);
  });
});

describe('cards', () => {
  test('badges, version labels, letter tiles and glow colours', async () => {
    const page = await openCatalogue();
    await expect.poll(() => cards(page).count()).toBe(6);
    const read = await cards(page).evaluateAll((buttons) =>
      buttons.map((button) => ({
        badge: button.querySelector('span.rounded-full')?.textContent,
        label: button.querySelector('h3 + p')?.textContent,
        letter: button.querySelector('.bg-brand-gradient')?.textContent ?? null,
        image: button.querySelector('img')?.getAttribute('alt') ?? null,
        glow: getComputedStyle(button.querySelector('[aria-hidden="true"]')!).backgroundColor,
      })),
    );
    expect(read).toEqual([
      { badge: 'App Store', label: 'v16.4.0 · iOS 15.0+', letter: null, image: '', glow: 'rgb(33, 160, 56)' },
      { badge: 'Restore', label: 'v7.12 · iOS 16.0+', letter: 'Т', image: null, glow: 'rgb(255, 221, 45)' },
      { badge: 'App Store', label: 'v13.2.1 · iOS 15.0+', letter: null, image: '', glow: 'rgb(239, 49, 36)' },
      // The text "false" is a true value for the badge.
      { badge: 'App Store', label: 'v20.1', letter: 'В', image: null, glow: 'rgb(10, 40, 150)' },
      { badge: 'Restore', label: 'iOS 14.0+', letter: 'Г', image: null, glow: 'rgb(124, 92, 255)' },
      { badge: 'App Store', label: 'Версия уточняется', letter: 'O', image: null, glow: 'rgb(124, 92, 255)' },
    ]);
  });

  test('catalogue texts stay text and a colour cannot load anything', async () => {
    const page = await openCatalogue({
      items: [
        { id: 'x', title: '<img src=x onerror="window.__pwned=1">', version: '<b>1</b>', in_store: true, color: 'url(https://example.invalid/x.png)' },
        { id: 'y', title: 'Пустой цвет', color: '' },
      ],
    });
    await expect.poll(() => cards(page).count()).toBe(2);
    expect(await cardTitles(page)).toEqual(['<img src=x onerror="window.__pwned=1">', 'Пустой цвет']);
    expect(await page.locator('main img').count()).toBe(0);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    const glows = await cards(page).evaluateAll((buttons) =>
      buttons.map((button) => (button.querySelector('[aria-hidden="true"]') as HTMLElement).style.backgroundColor),
    );
    expect(glows).toEqual(['', '']);
  });
});

describe('resolution dialog', () => {
  test.each([
    ['sber', 'App Store', RESOLUTION_MESSAGES.store],
    ['alfa', 'Восстановление из покупок', RESOLUTION_MESSAGES.compatibleArchive],
    ['vtb', 'App Store', RESOLUTION_MESSAGES.needsIos],
    ['tbank', 'Восстановление из покупок', RESOLUTION_MESSAGES.archive],
  ])('%s shows "%s" and its message', async (id, heading, message) => {
    const page = await openCatalogue();
    const title = (cataloguePageState().resolutions[id] as { app_title: string }).app_title;
    await expect.poll(() => cards(page).count()).toBe(6);
    await card(page, title).click();
    const shown = dialog(page, title);
    await shown.waitFor();
    expect(await shown.getByText(heading, { exact: true }).count()).toBe(1);
    expect(await shown.getByText(message, { exact: true }).count()).toBe(1);
    expect(await calls(page, 'resolve_catalog_install')).toEqual([
      expect.objectContaining({ args: { input: { appId: id, restoreOnly: false } } }),
    ]);
  });

  test('head, compatibility, description, minimum and buttons', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').click();
    const shown = dialog(page, 'СберБанк Онлайн');
    await shown.waitFor();
    const text = await shown.innerText();
    expect(text).toContain('СберБанк Онлайн · v16.4.0 · iOS 15.0+');
    expect(text).toContain('iPhone iOS 17.0.1 · совместимо');
    expect(text).toContain('Переводы, платежи и вклады.');
    expect(text).toContain('Минимальная система: iOS 15.0+');
    expect(await shown.getByRole('button').allTextContents()).toEqual([
      '',
      'Установить на iPhone',
      'Скачать IPA-файл',
      'Выбрать другую версию',
      'Отмена',
    ]);
    await shown.getByRole('button', { name: 'Отмена' }).click();
    expect(await page.getByRole('dialog').count()).toBe(0);

    await card(page, 'ВТБ Онлайн').click();
    await dialog(page, 'ВТБ Онлайн').waitFor();
    expect(await dialog(page, 'ВТБ Онлайн').innerText()).toContain('iPhone iOS 17.0.1 · нужна более новая iOS');
    // A press on the dark layer outside the panel closes it.
    await page.mouse.click(5, 300);
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  test('a resolve failure shows the error dialog, which closes', async () => {
    const page = await openCatalogue();
    await card(page, 'Газпромбанк').click();
    const error = dialog(page, 'Не удалось подобрать версию');
    await error.waitFor();
    expect(await error.innerText()).toContain('В каталоге нет версий для установки');
    await error.getByRole('button', { name: 'Закрыть', exact: true }).click();
    expect(await page.getByRole('dialog').count()).toBe(0);
  });
});

describe('queueing', () => {
  test('install carries exactly its six keys and goes to the Installs page', async () => {
    const page = await openCatalogue();
    await card(page, 'Т-Банк').click();
    await dialog(page, 'Т-Банк').getByRole('button', { name: 'Установить на iPhone' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/installs');
    expect((await calls(page, 'enqueue_catalog_install')).map((call) => call.args)).toEqual([
      {
        input: {
          title: 'Т-Банк (архив)',
          bundle_id: 'com.idamob.tinkoff.android',
          app_store_id: null,
          in_store: false,
          min_ios: '15.0',
          external_version_id: null,
        },
      },
    ]);
  });

  test('export carries the version and goes to the Installs page', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Скачать IPA-файл' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/installs');
    expect((await calls(page, 'enqueue_catalog_export')).map((call) => call.args)).toEqual([
      {
        input: {
          title: 'СберБанк Онлайн',
          bundle_id: 'ru.sberbank.online',
          app_store_id: '492224193',
          in_store: true,
          min_ios: '15.0',
          version: '16.4.0',
          external_version_id: null,
        },
      },
    ]);
  });

  test('a failed install leaves the dialog under the error dialog, for a retry', async () => {
    const page = await openCatalogue({}, { failures: { enqueue_catalog_install: 'Очередь установок остановлена' } });
    await card(page, 'Т-Банк').click();
    await dialog(page, 'Т-Банк').getByRole('button', { name: 'Установить на iPhone' }).click();
    const error = dialog(page, 'Не удалось подобрать версию');
    await error.waitFor();
    expect(await error.innerText()).toContain('Очередь установок остановлена');
    await error.getByRole('button', { name: 'Закрыть', exact: true }).click();
    expect(await dialog(page, 'Т-Банк').count()).toBe(1);
    expect(await page.evaluate(() => location.hash)).toBe('#/');
  });

  test('the local IPA tile opens the file dialog and queues the chosen file', async () => {
    const page = await openCatalogue({}, { state: { dialogAnswers: [null, '/home/user/Загрузки/Мой банк.ipa'] } as never });
    await page.getByRole('button', { name: 'Выбрать' }).click();
    await expect.poll(() => calls(page, 'plugin:dialog|open').then((list) => list.length)).toBe(1);
    expect(await calls(page, 'enqueue_local_install')).toEqual([]);
    expect(await page.evaluate(() => location.hash)).toBe('#/');

    await page.getByRole('button', { name: 'Выбрать' }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/installs');
    const dialogs = (await calls(page, 'plugin:dialog|open')).map((call) => call.args);
    const options = { multiple: false, directory: false, filters: [{ name: 'iOS application', extensions: ['ipa'] }] };
    expect(dialogs).toEqual([{ options }, { options }]);
    expect((await calls(page, 'enqueue_local_install')).map((call) => call.args)).toEqual([{ path: '/home/user/Загрузки/Мой банк.ipa' }]);
  });
});

describe('other versions', () => {
  test('lists compatible and incompatible versions, caches them and picks one', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).click();
    const panel = dialog(page, 'Другие версии');
    await panel.getByText('Доступные версии · iPhone iOS 17.0.1').waitFor();
    const entries = panel.locator('button.panel');
    expect(await entries.count()).toBe(3);
    const rows = await entries.evaluateAll((buttons) => buttons.map((button) => (button as HTMLElement).innerText.replace(/\s+/g, ' ').trim()));
    expect(rows).toEqual([
      'С СберБанк Онлайн 15.9 v15.9 · iOS 15.0+ Последняя версия для iOS 15 ПОДХОДИТ',
      'С СберБанк Онлайн 17.0 v17.0 · iOS 18.0+ APP STORE IOS НИЖЕ',
      'С СберБанк Онлайн 14.2 v14.2 —',
    ]);
    expect(await calls(page, 'probe_account_restore_for_app')).toEqual([
      expect.objectContaining({ args: { input: { appId: 'sber' } } }),
    ]);
    expect((await calls(page, 'get_device_info')).length).toBe(2);

    await panel.getByRole('button', { name: 'Назад' }).click();
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).click();
    await panel.getByText('Доступные версии · iPhone iOS 17.0.1').waitFor();
    expect((await calls(page, 'probe_account_restore_for_app')).length).toBe(1);
    expect((await calls(page, 'get_device_info')).length).toBe(2);

    await panel.getByRole('button', { name: 'Обновить список' }).click();
    await expect.poll(() => calls(page, 'probe_account_restore_for_app').then((list) => list.length)).toBe(2);
    await panel.getByText('Доступные версии · iPhone iOS 17.0.1').waitFor();

    await entries.nth(0).click();
    const picked = dialog(page, 'СберБанк Онлайн');
    await expect.poll(() => picked.innerText()).toContain('Версия найдена в покупках Apple ID — подходит для восстановления.');
    const text = await picked.innerText();
    expect(text).toContain('Восстановление из покупок');
    expect(text).toContain('СберБанк Онлайн 15.9 · v15.9 · iOS 15.0+');
    expect(text).toContain('Последняя версия для iOS 15');
    expect(await picked.getByRole('button', { name: 'Выбрать другую версию' }).count()).toBe(0);
    await picked.getByRole('button', { name: 'Установить на iPhone' }).click();
    await expect.poll(() => calls(page, 'enqueue_catalog_install').then((list) => list.map((call) => call.args))).toEqual([
      // The picked version by its id, trimmed: the App Store client is asked for it.
      {
        input: {
          title: 'СберБанк Онлайн 15.9',
          bundle_id: 'ru.sberbank.online',
          app_store_id: '492224193',
          in_store: false,
          min_ios: '15.0',
          external_version_id: '850179263',
        },
      },
    ]);
  });

  test('an empty answer says so; a failed probe closes the panel under the error', async () => {
    const page = await openCatalogue({ probes: {} });
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).click();
    const panel = dialog(page, 'Другие версии');
    await panel.getByText('Других доступных версий этого приложения нет.').waitFor();
    expect(await panel.innerText()).toContain('Доступные версии. Подключите iPhone, чтобы проверить совместимость.');

    await page.evaluate(() => window.__fakeBackend!.failWith('probe_account_restore_for_app', 'Сначала войдите в Apple ID на странице «Аккаунт»'));
    await panel.getByRole('button', { name: 'Обновить список' }).click();
    const error = dialog(page, 'Не удалось подобрать версию');
    await error.waitFor();
    expect(await error.innerText()).toContain('Сначала войдите в Apple ID на странице «Аккаунт»');
    expect(await panel.count()).toBe(0);
    await error.getByRole('button', { name: 'Закрыть сообщение' }).click();
    expect(await dialog(page, 'СберБанк Онлайн').count()).toBe(1);
  });

  test('while a probe runs the panel offers no way out', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').click();
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold('probe_account_restore_for_app');
    });
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).click();
    const panel = dialog(page, 'Другие версии');
    await expect.poll(() => panel.innerText()).toContain('Проверяем покупки Apple ID для этого приложения…');
    expect(await panel.getByRole('button').count()).toBe(0);
    await page.mouse.click(5, 300);
    expect(await panel.count()).toBe(1);
    await page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
    await panel.getByRole('button', { name: 'Назад' }).waitFor();
  });
});

describe('keyboard', () => {
  // The layer that holds the focus and the focused element's text.
  const focus = (page: Page) =>
    page.evaluate(() => {
      const active = document.activeElement as HTMLElement | null;
      return { layer: active?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? null, text: active?.innerText.trim() ?? '' };
    });
  const layersOfTabs = async (page: Page, presses: string[]) => {
    const seen = new Set<string | null>();
    for (const key of presses) {
      await page.keyboard.press(key);
      seen.add((await focus(page)).layer);
    }
    return [...seen];
  };
  const TABS = ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab'];

  test('each layer takes the focus, keeps Tab inside and gives the focus back to its opener', async () => {
    const page = await openCatalogue();
    await expect.poll(() => cards(page).count()).toBe(6);
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold('resolve_catalog_install');
    });
    await card(page, 'СберБанк Онлайн').focus();
    await page.keyboard.press('Enter');
    const busy = 'Проверяем доступные версии в покупках Apple ID…';
    await expect.poll(() => focus(page).then((f) => f.layer)).toBe(busy);
    // The check's layer leaves the sidebar and the title bar to the keyboard; no card behind it
    // can be reached.
    const parts = new Set<string>();
    for (const key of [...Array<string>(10).fill('Tab'), 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      parts.add(await page.evaluate(() => document.activeElement?.closest('aside, header, [role="dialog"], main')?.tagName ?? 'BODY'));
    }
    expect([...parts].sort()).toEqual(['ASIDE', 'DIV', 'HEADER']);
    expect((await calls(page, 'resolve_catalog_install')).length).toBe(1);
    await page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());

    await expect.poll(() => focus(page).then((f) => f.layer)).toBe('СберБанк Онлайн');
    expect(await layersOfTabs(page, TABS)).toEqual(['СберБанк Онлайн']);
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).focus();
    await page.keyboard.press('Enter');
    await dialog(page, 'Другие версии').getByText('Доступные версии · iPhone iOS 17.0.1').waitFor();
    expect((await focus(page)).layer).toBe('Другие версии');
    expect(await layersOfTabs(page, TABS)).toEqual(['Другие версии']);
    await dialog(page, 'Другие версии').getByRole('button', { name: 'Назад' }).click();
    expect(await focus(page)).toEqual({ layer: 'СберБанк Онлайн', text: 'Выбрать другую версию' });
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Отмена' }).click();
    expect(await focus(page)).toEqual({ layer: null, text: expect.stringContaining('СберБанк Онлайн') });

    await card(page, 'Газпромбанк').focus();
    await page.keyboard.press('Enter');
    const error = dialog(page, 'Не удалось подобрать версию');
    await error.waitFor();
    expect(await layersOfTabs(page, TABS)).toEqual(['Не удалось подобрать версию']);
    await error.getByRole('button', { name: 'Закрыть', exact: true }).click();
    expect(await focus(page)).toEqual({ layer: null, text: expect.stringContaining('Газпромбанк') });
  });

  test('the error dialog over the resolution dialog returns the focus into it', async () => {
    const page = await openCatalogue({}, { failures: { enqueue_catalog_install: 'Очередь установок остановлена' } });
    await card(page, 'СберБанк Онлайн').click();
    const shown = dialog(page, 'СберБанк Онлайн');
    await shown.getByRole('button', { name: 'Установить на iPhone' }).focus();
    await page.keyboard.press('Enter');
    const error = dialog(page, 'Не удалось подобрать версию');
    await error.waitFor();
    expect(await layersOfTabs(page, TABS)).toEqual(['Не удалось подобрать версию']);
    await error.getByRole('button', { name: 'Закрыть', exact: true }).click();
    expect(await focus(page)).toEqual({ layer: 'СберБанк Онлайн', text: 'Установить на iPhone' });
  });
});

describe('icons', () => {
  test('an image that fails to load shows the letter tile on the card, in the dialog and in the versions panel', async () => {
    const broken = '/no-such-icon.png';
    const state = cataloguePageState();
    const sber = state.resolutions.sber as Record<string, unknown>;
    const probe = state.probes.sber as { device_ios: string; items: Record<string, unknown>[] };
    const page = await openCatalogue({
      items: [{ ...CATALOGUE_ITEMS[0], icon_url: broken }],
      resolutions: { sber: { ...sber, icon_url: broken } },
      probes: { sber: { ...probe, items: [{ ...probe.items[0], icon_url: broken }] } },
    });
    const letters = (scope: ReturnType<Page['locator']>) => scope.locator('.bg-brand-gradient').allTextContents();
    await expect.poll(() => letters(cards(page))).toEqual(['С']);
    expect(await cards(page).locator('img').count()).toBe(0);
    await cards(page).first().click();
    const shown = dialog(page, 'СберБанк Онлайн');
    await expect.poll(() => letters(shown)).toEqual(['С']);
    expect(await shown.locator('img').count()).toBe(0);
    await shown.getByRole('button', { name: 'Выбрать другую версию' }).click();
    const panel = dialog(page, 'Другие версии');
    await expect.poll(() => letters(panel)).toEqual(['С']);
    expect(await panel.locator('img').count()).toBe(0);
  });
});

describe('lifecycle', () => {
  test('a resolve answer after the page was left changes nothing', async () => {
    const page = await openCatalogue();
    await expect.poll(() => cards(page).count()).toBe(6);
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold('resolve_catalog_install');
    });
    await card(page, 'СберБанк Онлайн').click();
    await page.getByText('Проверяем доступные версии в покупках Apple ID…').waitFor();
    // The busy layer covers the navigation; the page is left the way a link would leave it.
    await page.evaluate(() => {
      location.hash = '#/devices';
    });
    await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe('Устройства');
    await page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await page.evaluate(() => location.hash)).toBe('#/devices');

    // Coming back makes a fresh page with a new load and no dialog.
    await page.locator('aside a', { hasText: 'Каталог' }).click();
    await expect.poll(() => cards(page).count()).toBe(6);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect((await calls(page, 'fetch_catalog')).length).toBe(2);
  });

  test('an export answer after the page was left writes nothing and goes nowhere', async () => {
    const page = await openCatalogue();
    await card(page, 'СберБанк Онлайн').click();
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold('enqueue_catalog_export');
    });
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Скачать IPA-файл' }).click();
    await expect.poll(() => calls(page, 'enqueue_catalog_export').then((list) => list.length)).toBe(1);
    await page.evaluate(() => {
      location.hash = '#/account';
    });
    await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe('Аккаунт');
    await page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => location.hash)).toBe('#/account');
    expect(await page.evaluate(() => sessionStorage.getItem('dravin-export-queued'))).toBeNull();
    expect(await protocolErrors(page)).toEqual([]);
  });
});

// Scrolls the content area and waits until the page has drawn the frame after the scroll.
const scrollMain = (page: Page, to: 'end' | number) =>
  page.evaluate(async (to) => {
    const main = document.querySelector('main')!;
    main.scrollTo(0, to === 'end' ? main.scrollHeight : to);
    for (let frame = 0; frame < 2; frame++) await new Promise(requestAnimationFrame);
  }, to);

// The drawn cards that the content area shows, at least in part: one unbroken run of whole rows
// that reaches both edges of the part of the view that the grid covers.
async function expectViewFilled(page: Page, items: number): Promise<number[]> {
  const seen = await page.evaluate(() => {
    const view = document.querySelector('main')!.getBoundingClientRect();
    const grid = document.querySelector('main [data-index]')!.parentElement!.getBoundingClientRect();
    const cells = [...document.querySelectorAll<HTMLElement>('main [data-index]')]
      .map((cell) => ({ index: Number(cell.dataset.index), box: cell.getBoundingClientRect() }))
      .filter(({ box }) => box.bottom > view.top && box.top < view.bottom)
      .sort((a, b) => a.index - b.index);
    const columns = new Set(cells.map(({ box }) => Math.round(box.left))).size;
    return {
      indexes: cells.map(({ index }) => index),
      columns,
      top: Math.min(...cells.map(({ box }) => box.top)) - Math.max(view.top, grid.top),
      bottom: Math.max(...cells.map(({ box }) => box.bottom)) - Math.min(view.bottom, grid.bottom),
    };
  });
  const { indexes, columns } = seen;
  expect(indexes.length).toBeGreaterThan(0);
  expect(indexes).toEqual(indexes.map((_, place) => indexes[0]! + place));
  expect(indexes[0]! % columns).toBe(0);
  const last = indexes.at(-1)!;
  expect(last === items - 1 || (last + 1) % columns === 0).toBe(true);
  // Within a gap of either edge.
  expect(seen.top).toBeLessThanOrEqual(16);
  expect(seen.bottom).toBeGreaterThanOrEqual(-16);
  return indexes;
}

// The drawn cards' columns against a CSS grid of auto-fill columns of the same width; the list's
// last row may have fewer cards than columns.
const autoFillMismatch = (page: Page, items: number) =>
  page.evaluate((items) => {
    const grid = document.querySelector('main [data-index]')!.parentElement!;
    const probe = document.createElement('div');
    probe.style.display = 'grid';
    probe.style.gridTemplateColumns = 'repeat(auto-fill, minmax(230px, 1fr))';
    probe.style.gap = '16px';
    for (let index = 0; index < 12; index++) probe.append(document.createElement('div'));
    grid.after(probe);
    const origin = grid.getBoundingClientRect().left;
    const expected = [...probe.children].map((child) => child.getBoundingClientRect()).filter((box) => box.top === probe.getBoundingClientRect().top);
    probe.remove();
    // A row of the window: the one of the drawn card halfway down the list of drawn cards.
    const cells = [...grid.children].map((cell) => ({ index: Number((cell as HTMLElement).dataset.index), box: cell.getBoundingClientRect() }));
    const top = cells[Math.floor(cells.length / 2)]!.box.top;
    const inRow = cells.filter(({ box }) => box.top === top);
    const row = inRow.map(({ box }) => box).sort((a, b) => a.left - b.left);
    const lastRow = inRow.some(({ index }) => index === items - 1);
    if (row.length > expected.length || (row.length < expected.length && !lastRow)) return `${row.length} cards in a row, ${expected.length} columns`;
    return Math.max(...row.map((box, column) => Math.max(Math.abs(box.left - origin - (expected[column]!.left - origin)), Math.abs(box.width - expected[column]!.width))));
  }, items);

describe('a long catalogue', () => {
  const LONG = makeCatalogue(5000);
  // A title that the search finds alone.
  const LONE = LONG.find((item) => searchCatalogue(LONG, item.title as string).length === 1)!;
  const elements = (page: Page) => page.evaluate(() => document.querySelectorAll('*').length);
  const focusedCell = (page: Page) =>
    page.evaluate(() => {
      const cell = document.activeElement?.closest<HTMLElement>('[data-index]');
      return cell ? Number(cell.dataset.index) : (document.activeElement?.getAttribute('aria-label') ?? null);
    });

  test('5,000 items: as many elements as 50 give, the last card at the end, one title alone', async () => {
    const small = await openCatalogue({ items: makeCatalogue(50) });
    await expect.poll(() => cards(small).count()).toBeGreaterThan(0);
    const atFifty = await elements(small);

    const page = await openCatalogue({ items: LONG });
    await expect.poll(() => cards(page).count()).toBeGreaterThan(0);
    expect(await elements(page)).toBeLessThanOrEqual(2 * atFifty);
    expect(await expectViewFilled(page, LONG.length)).toContain(0);

    await scrollMain(page, 'end');
    await expect.poll(() => page.evaluate(() => document.querySelector('main [data-index="4999"]') !== null)).toBe(true);
    expect(await expectViewFilled(page, LONG.length)).toContain(4999);
    expect(await page.locator('main [data-index="4999"] h3').textContent()).toBe(LONG[4999]!.title);
    expect(await elements(page)).toBeLessThanOrEqual(2 * atFifty);

    const field = page.getByLabel('Поиск приложений');
    await field.fill(LONE.title as string);
    await expect.poll(() => cardTitles(page)).toEqual([LONE.title]);
    expect(await page.getByText('Найдено: 1', { exact: true }).count()).toBe(1);
    await page.getByRole('button', { name: 'Очистить поиск' }).click();
    await expect.poll(() => cards(page).count()).toBeGreaterThan(1);
    expect(await expectViewFilled(page, LONG.length)).toContain(0);
  });

  test('Tab walks every card in order from the search field and back; the focused card stays drawn', async () => {
    const page = await openCatalogue({ items: LONG });
    await expect.poll(() => cards(page).count()).toBeGreaterThan(0);
    // With the search field focused and the list scrolled to its far end, Tab still goes to the first card.
    await page.getByLabel('Поиск приложений').focus();
    await scrollMain(page, 'end');
    await page.keyboard.press('Tab');
    expect(await focusedCell(page)).toBe(0);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).innerText)).toContain(LONG[0]!.title as string);

    const walked = [0];
    for (let press = 0; press < 40; press++) {
      await page.keyboard.press('Tab');
      walked.push((await focusedCell(page)) as number);
    }
    expect(walked).toEqual(Array.from({ length: 41 }, (_, index) => index));
    await expectViewFilled(page, LONG.length);
    const back = [];
    for (let press = 0; press < 41; press++) {
      await page.keyboard.press('Shift+Tab');
      back.push(await focusedCell(page));
    }
    expect(back).toEqual([...Array.from({ length: 40 }, (_, index) => 39 - index), 'Поиск приложений']);

    // The last drawn card (focused without scrolling) draws the next one on Tab.
    await scrollMain(page, 0);
    const lastDrawn = await page.evaluate(() => {
      const cells = [...document.querySelectorAll<HTMLElement>('main [data-index]')];
      const last = cells.at(-1)!;
      last.querySelector('button')!.focus({ preventScroll: true });
      return Number(last.dataset.index);
    });
    await page.keyboard.press('Tab');
    expect(await focusedCell(page)).toBe(lastDrawn + 1);

    // A focused card scrolled out of view keeps its element and its focus.
    await scrollMain(page, 'end');
    await expect.poll(() => page.evaluate(() => document.querySelector('main [data-index="4999"]') !== null)).toBe(true);
    expect(await focusedCell(page)).toBe(lastDrawn + 1);
  });

  test('the card whose dialog is open gets the focus back after a scroll to the end', async () => {
    const page = await openCatalogue({ items: LONG });
    await expect.poll(() => cards(page).count()).toBeGreaterThan(0);
    await page.getByLabel('Поиск приложений').focus();
    for (let press = 0; press < 4; press++) await page.keyboard.press('Tab');
    expect(await focusedCell(page)).toBe(3);
    await page.keyboard.press('Enter');
    const error = dialog(page, 'Не удалось подобрать версию');
    await error.waitFor();
    await scrollMain(page, 'end');
    await expect.poll(() => page.evaluate(() => document.querySelector('main [data-index="4999"]') !== null)).toBe(true);
    await error.getByRole('button', { name: 'Закрыть', exact: true }).click();
    expect(await focusedCell(page)).toBe(3);
  });

  test('resizes in the middle of a scroll keep the view filled, in the columns of an auto-fill grid', async () => {
    const page = await openCatalogue({ items: LONG });
    await expect.poll(() => cards(page).count()).toBeGreaterThan(0);
    await scrollMain(page, 600_000);
    // Window widths at which the grid is exactly wide enough for 3 and 4 columns, and a pixel narrower.
    const beside = await page.evaluate(() => window.innerWidth - document.querySelector('main [data-index]')!.parentElement!.getBoundingClientRect().width);
    const fits = (columns: number) => Math.round(beside + columns * 230 + (columns - 1) * 16);
    for (const size of [
      { width: 980, height: 640 },
      { width: fits(3), height: 700 },
      { width: fits(3) - 1, height: 700 },
      { width: fits(4) - 1, height: 900 },
      { width: fits(4), height: 900 },
      { width: 1920, height: 1080 },
      { width: 2560, height: 1440 },
      { width: 1180, height: 760 },
    ]) {
      await page.setViewportSize(size);
      await expect.poll(() => autoFillMismatch(page, LONG.length)).toBeLessThan(0.1);
      await expectViewFilled(page, LONG.length);
      await scrollMain(page, await page.evaluate(() => document.querySelector('main')!.scrollTop + 777));
      await expect.poll(() => expectViewFilled(page, LONG.length).then(() => true)).toBe(true);
    }
  });
});

describe('bad inputs', () => {
  const MINIMUM = { width: 980, height: 640 };
  // Maximised on a 1920×1080 screen with a panel.
  const MAXIMISED = { width: 1920, height: 1040 };
  const LONE_TITLE = 'Ъъъ Квазибанк Zyxw';
  const HUGE: CatalogueItem[] = [...makeCatalogue(99_999), { id: 'lone', title: LONE_TITLE, version: '1.0', in_store: true }];
  const ODD: CatalogueItem[] = [
    { id: 'long', title: 'Очень длинное название приложения банка '.repeat(12).trim(), version: `${'1.0.'.repeat(60)}1`, min_ios: '15.0', in_store: true },
    { id: 'word', title: 'Сверхдлинноеназваниебезпробелов'.repeat(12) },
    { id: 'bare' },
    { title: 'Без кода' },
    {},
    { id: 'twice', title: 'Первый с этим кодом' },
    { id: 'twice', title: 'Второй с этим кодом' },
    { id: 7, title: 7, version: 3, min_ios: 16, in_store: 'да', aliases: 'не список', color: 5, icon_url: 12 },
  ];

  // Each drawn card once, with the title of the item at its place, as high as every card and
  // within its cell.
  async function expectCardsOf(page: Page, items: readonly CatalogueItem[]): Promise<void> {
    const drawn = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('main [data-index]')].map((cell) => {
        const box = cell.getBoundingClientRect();
        const button = cell.querySelector('button')!.getBoundingClientRect();
        return {
          index: Number(cell.dataset.index),
          title: cell.querySelector('h3')!.textContent,
          outside: Math.max(Math.abs(button.left - box.left), Math.abs(button.right - box.right), Math.abs(button.top - box.top), Math.abs(button.bottom - box.bottom)),
          height: button.height,
        };
      }),
    );
    expect(drawn.length).toBeGreaterThan(0);
    expect(new Set(drawn.map(({ index }) => index)).size).toBe(drawn.length);
    expect(drawn.map(({ title }) => title)).toEqual(drawn.map(({ index }) => displayText(items[index]!.title)));
    expect(drawn.map(({ height }) => height)).toEqual(drawn.map(() => 270));
    expect(Math.max(...drawn.map(({ outside }) => outside))).toBeLessThan(0.5);
  }

  test('the lone title is the only one the search finds', () => {
    expect(searchCatalogue(HUGE, LONE_TITLE)).toEqual([HUGE.at(-1)]);
  });

  test.each([
    { count: 1, window: MINIMUM },
    { count: 1, window: MAXIMISED },
    { count: 100_000, window: MINIMUM },
    { count: 100_000, window: MAXIMISED },
  ])('$count items, window $window.width×$window.height: auto-fill columns, the view filled from the first card to the last, each card once', async ({ count, window }) => {
    const items = HUGE.slice(0, count);
    const page = await openCatalogue({ items });
    await page.setViewportSize(window);
    await expect.poll(() => cards(page).count()).toBeGreaterThan(0);
    await expect.poll(() => autoFillMismatch(page, count)).toBeLessThan(0.1);
    expect(await expectViewFilled(page, count)).toContain(0);
    await expectCardsOf(page, items);
    await scrollMain(page, 'end');
    expect(await expectViewFilled(page, count)).toContain(count - 1);
    await expectCardsOf(page, items);
  });

  test('100,000 items: resizes while a scroll is under way keep the view filled, each card once; the lone title is found', async () => {
    const page = await openCatalogue({ items: HUGE });
    await page.setViewportSize(MAXIMISED);
    await expect.poll(() => cards(page).count()).toBeGreaterThan(0);
    await scrollMain(page, await page.evaluate(() => document.querySelector('main')!.scrollHeight / 2));
    for (const window of [MINIMUM, MAXIMISED, MINIMUM]) {
      const box = (await page.locator('main').boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 4000);
      await page.setViewportSize(window);
      await expect.poll(() => expectViewFilled(page, HUGE.length).then(() => true)).toBe(true);
      await expect.poll(() => autoFillMismatch(page, HUGE.length)).toBeLessThan(0.1);
      await expectCardsOf(page, HUGE);
    }
    await page.getByLabel('Поиск приложений').fill(LONE_TITLE);
    await expect.poll(() => cardTitles(page)).toEqual([LONE_TITLE]);
    expect(await page.getByText('Найдено: 1', { exact: true }).count()).toBe(1);
  });

  test.each([MINIMUM, MAXIMISED])('very long titles and missing fields, window $width×$height: every card once and in order, of one height, no wider than its column', async (window) => {
    const page = await openCatalogue({ items: ODD });
    await page.setViewportSize(window);
    await expect.poll(() => cards(page).count()).toBe(ODD.length);
    await expect.poll(() => autoFillMismatch(page, ODD.length)).toBeLessThan(0.1);
    await expectCardsOf(page, ODD);
    const look = await page.evaluate(() => {
      const main = document.querySelector('main')!;
      return {
        sideways: main.scrollWidth - main.clientWidth,
        titleHeights: [...main.querySelectorAll('[data-index] h3')].map((title) => title.getBoundingClientRect().height),
        labels: [...main.querySelectorAll('[data-index] h3 + p')].map((label) => label.textContent),
      };
    });
    expect(look.sideways).toBe(0);
    // Two lines of 24 px at most.
    expect(Math.max(...look.titleHeights)).toBeLessThanOrEqual(48);
    expect(look.labels.slice(1)).toEqual(['Версия уточняется', 'Версия уточняется', 'Версия уточняется', 'Версия уточняется', 'Версия уточняется', 'Версия уточняется', 'v3 · iOS 16+']);

    // Two items of one id are both found, and both come back.
    const found = searchCatalogue(ODD, 'этим кодом').map((item) => displayText(item.title));
    expect(found).toEqual(expect.arrayContaining(['Первый с этим кодом', 'Второй с этим кодом']));
    await page.getByLabel('Поиск приложений').fill('этим кодом');
    await expect.poll(() => cardTitles(page)).toEqual(found);
    await page.getByRole('button', { name: 'Очистить поиск' }).click();
    await expect.poll(() => cardTitles(page)).toEqual(ODD.map((item) => displayText(item.title)));
  });
});

describe('looks', () => {
  test.each(LOOKS)('$name', async ({ name, settings }) => {
    const page = await openCatalogue({}, { settings });
    await expect.poll(() => cards(page).count()).toBe(6);
    await page.waitForTimeout(300);
    await screenshot(page, `catalogue-${name}`, 1000);
    await card(page, 'СберБанк Онлайн').click();
    await dialog(page, 'СберБанк Онлайн').waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, `catalogue-dialog-${name}`);
    await dialog(page, 'СберБанк Онлайн').getByRole('button', { name: 'Выбрать другую версию' }).click();
    await dialog(page, 'Другие версии').getByText('Доступные версии · iPhone iOS 17.0.1').waitFor();
    await page.waitForTimeout(300);
    await screenshot(page, `catalogue-versions-${name}`);
  });

  test('no page met a policy violation or an uncaught error', async () => {
    await session.expectNoProblems();
  });
});
