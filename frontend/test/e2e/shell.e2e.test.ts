// The built page in Chromium, under the real content security policy, against the fake backend.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { FakeBackendOptions, RecordedCall } from '../fake-backend';
import { bundleFakeBackend, DIST_DIR, launchBrowser, openPage, RESULTS_DIR, type Browser, type PageProblems } from './harness';
import { startStaticServer, type StaticServer } from './static-server';

let server: StaticServer;
let browser: Browser;
let fakeBackend: string;
const seenProblems: PageProblems[] = [];

beforeAll(async () => {
  mkdirSync(RESULTS_DIR, { recursive: true });
  [server, browser, fakeBackend] = await Promise.all([startStaticServer(DIST_DIR), launchBrowser(), bundleFakeBackend()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function open(path = '/', options: FakeBackendOptions = {}): Promise<Page> {
  const { page, problems } = await openPage(browser, fakeBackend, options);
  seenProblems.push(problems);
  await page.goto(`${server.origin}${path}`);
  await page.getByRole('heading', { level: 1 }).waitFor();
  return page;
}

const calls = (page: Page): Promise<RecordedCall[]> => page.evaluate(() => window.__fakeBackend!.calls);
const windowCalls = async (page: Page): Promise<string[]> =>
  (await calls(page)).filter((call) => call.cmd.startsWith('plugin:window|')).map((call) => call.cmd);
const rootClasses = (page: Page): Promise<string[]> =>
  page.evaluate(() => [...document.documentElement.classList].sort());
const navLink = (page: Page, text: string) => page.locator('aside a', { hasText: text });

let stylePage: Page | undefined;
async function sharedPage(): Promise<Page> {
  stylePage ??= await open('/', { failures: { get_settings: 'fails, so that only the tests set the root classes' } });
  return stylePage;
}

describe('start-up', () => {
  test('applies the answered settings and version', async () => {
    const page = await open('/', {
      settings: { theme: 'light', lite_design: true, lite_disable_blur: false },
      state: { versionInfo: { version: '2.4.0', build: '7', beta: false } },
    });
    await expect.poll(() => rootClasses(page)).toEqual([
      'light',
      'lite',
      'lite-disable-shadows',
      'lite-flat-backgrounds',
      'lite-reduce-motion',
      'lite-simple-scrolling',
      'lite-static-loaders',
    ]);
    await expect.poll(() => page.locator('aside').getByText('Beta 2.4.0').count()).toBe(1);
    expect(await page.evaluate(() => document.documentElement.style.colorScheme)).toBe('light');
    expect(await page.locator('meta[name="theme-color"]').first().getAttribute('content')).toBe('#f4f6fb');
    const startup = (await calls(page)).map((call) => [call.cmd, call.args]);
    expect(startup).toEqual(expect.arrayContaining([['get_settings', {}], ['get_app_version_info', {}]]));
    expect(await page.evaluate(() => window.__fakeBackend!.protocolErrors)).toEqual([]);
  });

  test('keeps the defaults when both start-up calls fail', async () => {
    const page = await open('/', {
      settings: { theme: 'light' },
      failures: { get_settings: 'boom', get_app_version_info: 'boom' },
    });
    await expect.poll(async () => (await calls(page)).length).toBeGreaterThanOrEqual(2);
    expect(await rootClasses(page)).toEqual(['dark']);
    expect(await page.locator('aside').getByText('Beta 1.0.1').count()).toBe(1);
  });

  test('theme "system" follows the system scheme without asking the backend', async () => {
    const page = await open('/', { settings: { theme: 'system' } });
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => rootClasses(page)).toEqual(['dark']);
    const callsBefore = (await calls(page)).length;
    await page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(() => rootClasses(page)).toEqual(['light']);
    expect(await page.locator('meta[name="theme-color"]').first().getAttribute('content')).toBe('#f4f6fb');
    expect((await calls(page)).length).toBe(callsBefore);
  });
});

describe('navigation', () => {
  const pages = [
    { text: 'Каталог', hash: '#/', title: 'Каталог' },
    { text: 'Устройства', hash: '#/devices', title: 'Устройства' },
    { text: 'Аккаунт', hash: '#/account', title: 'Аккаунт' },
    { text: 'Установки', hash: '#/installs', title: 'Установки' },
    { text: 'Настройки', hash: '#/settings', title: 'Настройки' },
  ];

  test('each entry shows its page and alone is marked active', async () => {
    const page = await open('/');
    for (const entry of [...pages.slice(1), pages[0]!]) {
      await navLink(page, entry.text).click();
      await expect.poll(() => page.evaluate(() => location.hash)).toBe(entry.hash);
      // The hash changes before the page's "hashchange" render runs.
      await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe(entry.title);
      const active = await page.locator('aside a.nav-link-active').allTextContents();
      expect(active).toEqual([entry.text]);
      expect(await page.locator('aside a.nav-link').count()).toBe(4);
    }
  });

  test('an unknown route shows the catalogue and leaves no history entry', async () => {
    const page = await open('/');
    await navLink(page, 'Устройства').click();
    await page.evaluate(() => {
      location.hash = '#/nowhere';
    });
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Каталог');
    await page.goBack();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/devices');
  });

  test('a reload on a route path is answered with the page', async () => {
    const page = await open('/settings#/installs');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Установки');
  });

  test('the page that the window loaded again after its web process ended says so, on its route', async () => {
    const page = await open('/index.html?restarted=1#/devices');
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Устройства');
    const notice = page.getByRole('status').filter({ hasText: 'Страница Dravin перезапущена после сбоя.' });
    await expect.poll(() => notice.isVisible()).toBe(true);
    expect((await calls(page)).map((call) => call.cmd)).toContain('get_settings');
    await notice.getByRole('button', { name: 'Скрыть' }).click();
    await expect.poll(() => notice.count()).toBe(0);
  });
});

describe('window', () => {
  test("the three buttons call their window operations with the window's label", async () => {
    const page = await open('/');
    for (const label of ['Свернуть', 'Развернуть', 'Закрыть']) await page.getByRole('button', { name: label }).click();
    await expect.poll(() => windowCalls(page)).toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|close',
    ]);
    const args = (await calls(page)).filter((call) => call.cmd.startsWith('plugin:')).map((call) => call.args);
    expect(args).toEqual([{ label: 'main' }, { label: 'main' }, { label: 'main' }]);
  });

  test('drag regions move the window; a double press on the title bar toggles maximise', async () => {
    const page = await open('/');
    const titleDrag = page.locator('header [data-dravin-drag-region]');
    const box = (await titleDrag.boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => windowCalls(page)).toEqual(['plugin:window|start_dragging']);

    await titleDrag.dblclick({ position: { x: 40, y: box.height / 2 } });
    await expect.poll(async () => (await windowCalls(page)).includes('plugin:window|internal_toggle_maximize')).toBe(true);

    const before = (await windowCalls(page)).length;
    await page.locator('aside img[alt="Dravin"]').click({ button: 'right' });
    await page.getByRole('button', { name: 'Свернуть' }).dispatchEvent('mousedown', { button: 0, detail: 1 });
    expect((await windowCalls(page)).length).toBe(before);

    await page.locator('aside img[alt="Dravin"]').dispatchEvent('mousedown', { button: 0, detail: 1 });
    await expect.poll(async () => (await windowCalls(page)).slice(before)).toEqual(['plugin:window|start_dragging']);
  });
});

describe('look', () => {
  test.each([
    ['dark', ['dark']],
    ['light', ['light']],
  ])('%s theme', async (theme, classes) => {
    const page = await open('/', { settings: { theme } });
    await expect.poll(() => rootClasses(page)).toEqual(classes);
    const background = await page.locator('.app-shell').evaluate((element) => getComputedStyle(element).backgroundImage);
    expect(background).toContain('linear-gradient');
    // Finishes the 150 ms colour transitions of the theme change before the picture is taken.
    await page.screenshot({ path: join(RESULTS_DIR, `shell-${theme}.png`), animations: 'disabled' });
  });
});

describe('style sheet', () => {
  // Computed style of a fresh element under the given root classes.
  async function styleOf(page: Page, rootClasses: string, elementClasses: string, property: string): Promise<string> {
    return page.evaluate(
      ([rootClasses, elementClasses, property]) => {
        document.documentElement.className = rootClasses!;
        const element = document.createElement('div');
        element.className = elementClasses!;
        document.body.append(element);
        const value = getComputedStyle(element).getPropertyValue(property!);
        element.remove();
        return value;
      },
      [rootClasses, elementClasses, property],
    );
  }

  test.each<[string, string, string, string, string | RegExp]>([
    ['a lite class alone changes nothing', 'dark lite-flat-backgrounds', 'app-shell', 'background-image', /gradient/],
    ['flat shell, dark', 'dark lite lite-flat-backgrounds', 'app-shell', 'background-color', 'rgb(7, 9, 18)'],
    ['flat shell, no theme class', 'lite lite-flat-backgrounds', 'app-shell', 'background-image', 'none'],
    ['flat shell, light', 'light lite lite-flat-backgrounds', 'app-shell', 'background-color', 'rgb(244, 246, 251)'],
    ['primary button text, dark', 'dark', 'btn-primary', 'color', 'rgb(255, 255, 255)'],
    ['primary button text, light', 'light', 'btn-primary', 'color', 'rgb(15, 23, 42)'],
    ['white text in light', 'light', 'text-white', 'color', 'rgb(15, 23, 42)'],
    ['panel blur', 'dark', 'panel', 'backdrop-filter', 'blur(24px)'],
    ['panel blur off', 'dark lite lite-disable-blur', 'panel', 'backdrop-filter', 'none'],
    ['large glow blur off', 'dark lite lite-disable-blur', 'blur-3xl', 'filter', 'none'],
    // The catalogue card's glows fade through a mask instead of a blur filter; without blur they are the plain shapes.
    ['card glow fades', 'dark', 'card-glow', 'mask-image', /^radial-gradient/],
    ['card glow fade off', 'dark lite lite-disable-blur', 'card-glow', 'mask-image', 'none'],
    ['card glow unblurred is its 160 px circle', 'dark lite lite-disable-blur', 'card-glow', 'width', '160px'],
    ['icon glow fades', 'dark', 'card-icon-glow', 'mask-image', /^radial-gradient/],
    ['icon glow fade off', 'dark lite lite-disable-blur', 'card-icon-glow', 'mask-image', 'none'],
    ['icon glow unblurred is its rounded square', 'dark lite lite-disable-blur', 'card-icon-glow', 'border-radius', '20px'],
    ['catalogue card without background blur', 'dark', 'panel app-card', 'backdrop-filter', 'none'],
    // Behind the sidebar is only the shell's gradient, which a blur would leave as it is.
    ['sidebar without background blur', 'dark', 'app-sidebar', 'backdrop-filter', 'none'],
    ['card icon shadow', 'dark', 'shadow-icon-lg', 'box-shadow', /rgba\(0, 0, 0, 0\.45\) 0px 18px 36px/],
    ['card icon shadow off', 'dark lite lite-disable-shadows', 'shadow-icon-lg', 'box-shadow', /^rgba\(0, 0, 0, 0\) 0px 0px 0px 0px(, rgba\(0, 0, 0, 0\) 0px 0px 0px 0px)*$/],
    ['card icon ring stays without shadows', 'dark lite lite-disable-shadows', 'shadow-icon-lg ring-1 ring-inset ring-white/20', 'box-shadow', /rgba\(255, 255, 255, 0\.2\) 0px 0px 0px 1px inset/],
    ['primary shadow off', 'dark lite lite-disable-shadows', 'btn-primary', 'box-shadow', 'none'],
    ['transitions off', 'dark lite lite-reduce-motion', 'panel', 'transition-duration', '0s'],
    ['spinner turns under reduced motion', 'dark lite lite-reduce-motion', 'animate-spin', 'animation-name', 'spin'],
    [
      'bar moves under reduced motion',
      'dark lite lite-reduce-motion',
      'dravin-progress-indeterminate',
      'animation-name',
      'dravin-progress-indeterminate',
    ],
    ['static loaders stop the bar', 'dark lite lite-static-loaders', 'dravin-progress-indeterminate', 'animation-name', 'none'],
    ['static loaders keep transitions', 'dark lite lite-static-loaders', 'panel', 'transition-duration', '0.15s'],
  ])('%s', async (_name, rootClasses, elementClasses, property, expected) => {
    const page = await sharedPage();
    const value = await styleOf(page, rootClasses, elementClasses, property);
    if (typeof expected === 'string') expect(value).toBe(expected);
    else expect(value).toMatch(expected);
  });

  test('a text colour the page gives a secondary button wins in both themes', async () => {
    const page = await sharedPage();
    for (const theme of ['dark', 'light']) {
      expect(await styleOf(page, theme, 'btn-secondary text-slate-500', 'color')).toBe('rgb(100, 116, 139)');
    }
  });

  // A property of a button before and under the pointer.
  async function hoverStyle(page: Page, rootClasses: string, buttonClass: string, property: string): Promise<string[]> {
    await page.evaluate(
      ([classes, buttonClass]) => {
        document.documentElement.className = classes!;
        document.getElementById('probe')?.remove();
        const button = document.createElement('button');
        button.id = 'probe';
        button.className = buttonClass!;
        button.textContent = 'probe';
        button.style.position = 'fixed';
        button.style.left = '300px';
        button.style.top = '300px';
        document.body.append(button);
      },
      [rootClasses, buttonClass],
    );
    const read = () => page.locator('#probe').evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);
    await page.mouse.move(0, 0);
    await page.waitForTimeout(250); // past the 150 ms transitions
    const before = await read();
    await page.hover('#probe');
    await page.waitForTimeout(250);
    return [before, await read()];
  }

  test('without shadows the primary button no longer brightens on hover', async () => {
    const page = await sharedPage();
    expect(await hoverStyle(page, 'dark', 'btn-primary', 'filter')).toEqual(['none', 'brightness(1.1)']);
    expect(await hoverStyle(page, 'dark lite lite-disable-shadows', 'btn-primary', 'filter')).toEqual(['none', 'none']);
  });

  test('with flat backgrounds the secondary button keeps its background under the pointer', async () => {
    const page = await sharedPage();
    const [plain, plainHovered] = await hoverStyle(page, 'dark', 'btn-secondary', 'background-color');
    expect(plainHovered).not.toBe(plain);
    const [flat, flatHovered] = await hoverStyle(page, 'dark lite lite-flat-backgrounds', 'btn-secondary', 'background-color');
    expect(flatHovered).toBe(flat);
    expect(flat).not.toBe(plain);
  });
});

describe('content security policy', () => {
  test('the page caused no violation', async () => {
    const violations = await Promise.all(
      browser.context.pages().map((page) => page.evaluate(() => (window as { __cspViolations?: string[] }).__cspViolations ?? [])),
    );
    expect(violations.flat()).toEqual([]);
    expect(seenProblems.flatMap((problems) => [...problems.csp, ...problems.errors])).toEqual([]);
  });

  test('the policy is in force: an inline script is refused', async () => {
    const page = await open('/');
    const ran = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.append(script);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return (window as { __inlineRan?: boolean }).__inlineRan === true;
    });
    expect(ran).toBe(false);
    await expect
      .poll(() => page.evaluate(() => (window as { __cspViolations?: string[] }).__cspViolations ?? []))
      .toEqual([expect.stringMatching(/^script-src/)]);
  });

  test('the policy is in force: a frame is refused, even of the page itself', async () => {
    const page = await open('/');
    await page.evaluate(() => {
      const frame = document.createElement('iframe');
      frame.src = '/';
      document.body.append(frame);
    });
    await expect
      .poll(() => page.evaluate(() => (window as { __cspViolations?: string[] }).__cspViolations ?? []))
      .toEqual([expect.stringMatching(/^frame-src/)]);
  });
});
