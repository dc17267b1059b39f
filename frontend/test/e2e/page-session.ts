// One Chromium, one static server and one fake-backend bundle per suite file, with helpers for the
// page suites: open a route, read the recorded calls, take the three looks' screenshots.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import type { FakeBackendOptions, RecordedCall } from '../fake-backend';
import { bundleFakeBackend, DIST_DIR, launchBrowser, openPage, RESULTS_DIR, type Browser, type PageProblems } from './harness';
import { startStaticServer, type StaticServer } from './static-server';

export const SCREENSHOT_DIR = join(RESULTS_DIR, 'pages');

export interface PageSession {
  open(path: string, options?: FakeBackendOptions): Promise<Page>;
  /** Checks that no page of the suite met a policy violation, an uncaught error or a bridge fault. */
  expectNoProblems(): Promise<void>;
}

export function pageSession(): PageSession {
  let server: StaticServer;
  let browser: Browser;
  let fakeBackend: string;
  const pages: { page: Page; problems: PageProblems }[] = [];

  beforeAll(async () => {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    [server, browser, fakeBackend] = await Promise.all([startStaticServer(DIST_DIR), launchBrowser(), bundleFakeBackend()]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  return {
    async open(path, options = {}) {
      const opened = await openPage(browser, fakeBackend, options);
      pages.push(opened);
      // Pages of earlier tests are closed so that their timers and listeners stop.
      for (const { page } of pages.slice(0, -1)) if (!page.isClosed()) await page.close();
      await opened.page.goto(`${server.origin}/#${path}`);
      await opened.page.getByRole('heading', { level: 1 }).waitFor();
      return opened.page;
    },
    async expectNoProblems() {
      expect(pages.flatMap(({ problems }) => [...problems.csp, ...problems.errors])).toEqual([]);
    },
  };
}

export const calls = (page: Page, cmd?: string): Promise<RecordedCall[]> =>
  page.evaluate((name) => window.__fakeBackend!.calls.filter((call) => name === undefined || call.cmd === name), cmd);

export const commandNames = async (page: Page): Promise<string[]> => (await calls(page)).map((call) => call.cmd);

export const protocolErrors = (page: Page): Promise<string[]> => page.evaluate(() => window.__fakeBackend!.protocolErrors);

/** Emits a backend event into the page. */
export const emit = (page: Page, event: string, payload: unknown): Promise<void> =>
  page.evaluate(([event, payload]) => window.__fakeBackend!.emit(event as string, payload), [event, payload] as const);

export const LOOKS = [
  { name: 'dark', settings: { theme: 'dark' } },
  { name: 'light', settings: { theme: 'light' } },
  { name: 'lite', settings: { theme: 'dark', lite_design: true } },
] as const;

/** A picture of the window, tall enough for the whole page, for a person to look at. */
export async function screenshot(page: Page, name: string, height = 760): Promise<void> {
  const size = page.viewportSize();
  await page.setViewportSize({ width: size?.width ?? 1180, height });
  await page.mouse.move(0, 0);
  await page.evaluate(() => document.querySelector('main')?.scrollTo(0, 0));
  await page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`), animations: 'disabled' });
  if (size) await page.setViewportSize(size);
}
