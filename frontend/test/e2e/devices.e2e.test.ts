// The Devices page in Chromium against the fake backend.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { DeviceInfo } from '../../src/api/records';
import type { FakeBackendOptions } from '../fake-backend';
import { calls, commandNames, LOOKS, pageSession, protocolErrors, screenshot } from './page-session';

const session = pageSession();

const FIRST: DeviceInfo = {
  udid: '00008110-001A2B3C4D5E801E',
  product_type: 'iPhone14,5',
  product_version: '17.5.1',
  device_name: 'iPhone Анны',
  battery_current_capacity: 0,
};
const SECOND: DeviceInfo = {
  udid: '00008030-000C1D2E3F40002E',
  product_type: null,
  product_version: null,
  device_name: null,
  battery_current_capacity: null,
};
const APPS = [
  { bundle_id: 'ru.sberbankmobile', name: 'СберБанк Онлайн', version: '15.2.0' },
  { bundle_id: 'com.example.noname', name: null, version: null },
];

function devicesBackend(devices: DeviceInfo[], extra: FakeBackendOptions = {}): FakeBackendOptions {
  return {
    ...extra,
    state: { devices: { devices, installedApps: { [FIRST.udid]: APPS, [SECOND.udid]: [] }, trustAnswer: 'Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».' }, ...extra.state },
  };
}

const details = (page: Page) => page.getByTestId('device-details');
const tiles = (page: Page) => page.getByTestId('device-tiles').locator(':scope > div').allInnerTexts();

describe('no device', () => {
  test('an empty list shows the hint and a trust that waits, then answers and reloads', async () => {
    const page = await session.open('/devices', devicesBackend([]));
    const panel = page.getByTestId('no-device');
    await expect.poll(() => panel.innerText()).toContain('Подключите устройство разблокированным кабелем USB.');
    expect(await panel.getByRole('heading').textContent()).toBe('iPhone не найден');

    const hold = await page.evaluateHandle(() => {
      const hold = window.__fakeBackend!.hold('trust_device');
      return { release: hold.release };
    });
    await panel.getByRole('button', { name: 'Доверять устройству' }).click();
    await expect.poll(() => panel.innerText()).toContain('Ожидаем подтверждение на iPhone…');
    await hold.evaluate((h) => h.release());
    await expect.poll(() => page.getByTestId('no-device').innerText()).toContain('Доверие установлено.');
    // The trust's refresh loaded the devices once more and kept its answer in place.
    expect((await commandNames(page)).filter((name) => name === 'list_connected_devices')).toHaveLength(2);
    expect(await page.getByTestId('installed-apps').count()).toBe(0);
  });
});

describe('one device', () => {
  test('shows its details without a device list, and its applications only when asked', async () => {
    const page = await session.open('/devices', devicesBackend([FIRST]));
    await details(page).waitFor();
    expect(await page.getByTestId('device-list').count()).toBe(0);
    expect(await details(page).getByRole('heading').textContent()).toBe('iPhone Анны');
    expect(await details(page).innerText()).toContain(FIRST.udid);
    expect(await tiles(page)).toEqual(['МОДЕЛЬ\niPhone14,5', 'СИСТЕМА\niOS 17.5.1', 'ЗАРЯД\n0%', 'ПОДКЛЮЧЕНИЕ\nUSB']);
    expect(await commandNames(page)).not.toContain('list_installed_apps');

    await page.getByRole('button', { name: 'Показать приложения' }).click();
    await page.getByTestId('installed-app').first().waitFor();
    expect(await page.getByTestId('installed-app').allInnerTexts()).toEqual([
      'СберБанк Онлайн\nru.sberbankmobile\n15.2.0',
      'com.example.noname\ncom.example.noname\n—',
    ]);
    expect(await page.getByTestId('installed-apps').innerText()).toContain('2 найдено');

    // Refresh hides the list again.
    await page.getByRole('button', { name: 'Обновить' }).click();
    await page.getByRole('button', { name: 'Показать приложения' }).waitFor();
  });

  test('a failed application load offers the button again with the failure', async () => {
    const page = await session.open('/devices', devicesBackend([FIRST], { failures: { list_installed_apps: 'ERROR: No device found.' } }));
    await page.getByRole('button', { name: 'Показать приложения' }).click();
    await expect.poll(() => page.getByTestId('device-message').textContent()).toBe(
      'iPhone не найден. Подключите устройство кабелем, разблокируйте его и повторите попытку.',
    );
    expect(await page.getByRole('button', { name: 'Показать приложения' }).isEnabled()).toBe(true);
  });
});

describe('two devices', () => {
  test('the saved choice is trimmed and marked; choosing another shows it and hides the applications', async () => {
    const page = await session.open('/devices', devicesBackend([FIRST, SECOND], { settings: { selected_device_udid: `  ${SECOND.udid}\n` } }));
    const list = page.getByTestId('device-list');
    await list.waitFor();
    const entries = list.getByRole('button');
    expect(await entries.allInnerTexts()).toEqual(['iPhone Анны\niOS 17.5.1 · 00008110…', 'iPhone\niOS — · 00008030…']);
    expect(await entries.nth(1).getAttribute('aria-pressed')).toBe('true');
    expect(await entries.nth(0).getAttribute('aria-pressed')).toBe('false');
    expect(await details(page).getByRole('heading').textContent()).toBe('iPhone');
    expect(await tiles(page)).toEqual(['МОДЕЛЬ\niPhone', 'СИСТЕМА\n—', 'ЗАРЯД\n—', 'ПОДКЛЮЧЕНИЕ\nUSB']);

    await page.getByRole('button', { name: 'Показать приложения' }).click();
    await expect.poll(() => page.getByTestId('installed-apps').innerText()).toContain('0 найдено');
    expect(await page.getByTestId('installed-apps').innerText()).toContain('Приложения не найдены');

    await entries.nth(0).click();
    await expect.poll(() => page.getByTestId('device-message').textContent()).toBe('Выбрано: iPhone Анны');
    expect(await calls(page, 'select_device')).toEqual([expect.objectContaining({ args: { input: { udid: FIRST.udid } } })]);
    expect(await entries.nth(0).getAttribute('aria-pressed')).toBe('true');
    expect(await details(page).getByRole('heading').textContent()).toBe('iPhone Анны');
    expect(await page.getByRole('button', { name: 'Показать приложения' }).count()).toBe(1);
    expect((await commandNames(page)).filter((name) => name === 'list_connected_devices')).toHaveLength(1);
  });

  test('a saved device that is not listed shows the first one and marks none', async () => {
    const page = await session.open('/devices', devicesBackend([FIRST, SECOND], { settings: { selected_device_udid: 'gone-device-udid-0000000000' } }));
    await page.getByTestId('device-list').waitFor();
    expect(await page.getByTestId('device-list').locator('[aria-pressed="true"]').count()).toBe(0);
    expect(await details(page).getByRole('heading').textContent()).toBe('iPhone Анны');
  });
});

describe('an untrusted device', () => {
  test('a failed load shows the failure in the no-device panel; trusting then lists the device', async () => {
    const page = await session.open('/devices', devicesBackend([FIRST], { failures: { list_connected_devices: 'ERROR: Could not connect to lockdownd: -21' } }));
    const panel = page.getByTestId('no-device');
    await expect.poll(() => panel.innerText()).toContain('Нет доверия между компьютером и iPhone.');
    expect(await panel.innerText()).not.toContain('Подключите устройство разблокированным кабелем USB.');

    await page.evaluate(() => window.__fakeBackend!.clearFailure('list_connected_devices'));
    await panel.getByRole('button', { name: 'Доверять устройству' }).click();
    await details(page).waitFor();
    expect(await page.getByTestId('device-message').textContent()).toBe(
      'Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».',
    );
  });

  test('a failed trust reloads nothing', async () => {
    const page = await session.open('/devices', devicesBackend([FIRST], { failures: { trust_device: 'ERROR: Could not connect to lockdownd: -21' } }));
    await page.getByRole('button', { name: 'Переподключить доверие' }).click();
    await expect.poll(() => page.getByTestId('device-message').textContent()).toContain('Нет доверия между компьютером и iPhone.');
    expect((await commandNames(page)).filter((name) => name === 'list_connected_devices')).toHaveLength(1);
  });
});

describe('a waiting device', () => {
  const PASSCODE = 'iPhone заблокирован. Введите код-пароль на iPhone, чтобы разблокировать его, и повторите попытку.';
  const WAITING: DeviceInfo = {
    udid: '00008030-000C1D2E3F40009F',
    product_type: 'iPhone15,2',
    product_version: '17.2.1',
    device_name: 'iPhone Бориса',
    battery_current_capacity: null,
    waiting: PASSCODE,
  };

  test('is listed with what it waits for, asks for trust first, and its failures keep the passcode text', async () => {
    const page = await session.open(
      '/devices',
      devicesBackend([FIRST, WAITING], {
        settings: { selected_device_udid: WAITING.udid },
        failures: { list_installed_apps: PASSCODE },
      }),
    );
    const list = page.getByTestId('device-list');
    await list.waitFor();
    expect(await list.getByRole('button').allInnerTexts()).toEqual([
      'iPhone Анны\niOS 17.5.1 · 00008110…',
      'iPhone Бориса\niOS 17.2.1 · 00008030…\nЖдёт разблокировки и доверия',
    ]);
    expect(await details(page).getByRole('heading').textContent()).toBe('iPhone Бориса');
    expect(await details(page).getByTestId('device-waiting').textContent()).toBe(PASSCODE);
    expect(await details(page).getByRole('button', { name: 'Переподключить доверие' }).count()).toBe(0);
    await screenshot(page, 'devices-waiting');

    await page.getByRole('button', { name: 'Показать приложения' }).click();
    await expect.poll(() => page.getByTestId('device-message').textContent()).toBe(PASSCODE);

    await details(page).getByRole('button', { name: 'Доверять устройству' }).click();
    await expect.poll(() => page.getByTestId('device-message').textContent()).toBe(
      'Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».',
    );
    expect(await calls(page, 'trust_device')).toHaveLength(1);

    // A device that answers is shown as before.
    await list.getByRole('button').nth(0).click();
    await expect.poll(() => details(page).getByRole('heading').textContent()).toBe('iPhone Анны');
    expect(await details(page).getByTestId('device-waiting').count()).toBe(0);
    expect(await details(page).getByRole('button', { name: 'Переподключить доверие' }).count()).toBe(1);
  });
});

describe('lifecycle', () => {
  test('an answer after leaving the page changes nothing', async () => {
    const page = await session.open('/account', devicesBackend([FIRST]));
    await page.evaluate(() => {
      (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold('list_connected_devices');
    });
    await page.locator('aside a', { hasText: 'Устройства' }).click();
    await page.getByTestId('devices-loading').waitFor();
    await page.locator('aside a', { hasText: 'Установки' }).click();
    await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe('Установки');
    await expect.poll(async () => (await commandNames(page)).includes('list_action_history')).toBe(true);
    const before = await commandNames(page);
    await page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
    // The late answer neither drew the Devices page nor started anything.
    expect(await page.getByTestId('device-details').count()).toBe(0);
    expect(await commandNames(page)).toEqual(before);
    expect(await protocolErrors(page)).toEqual([]);
  });
});

describe('looks', () => {
  test.each(LOOKS)('$name', async ({ name, settings }) => {
    const page = await session.open('/devices', devicesBackend([FIRST, SECOND], { settings: { ...settings, selected_device_udid: FIRST.udid } }));
    await page.getByRole('button', { name: 'Показать приложения' }).click();
    await page.getByTestId('installed-app').first().waitFor();
    await screenshot(page, `devices-${name}`, 900);
    // The no-device state once is enough to judge it; each page costs seconds on a busy machine.
    if (name !== 'dark') return;
    const empty = await session.open('/devices', devicesBackend([], { settings }));
    await empty.getByTestId('no-device').waitFor();
    await screenshot(empty, `devices-empty-${name}`);
  });

  test('no page met a problem', () => session.expectNoProblems());
});
