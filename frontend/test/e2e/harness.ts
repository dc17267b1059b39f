// Debian's Chromium, headless, with the fake backend put into every page before its own script.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import type { FakeBackendOptions } from '../fake-backend';

export const FRONTEND_DIR = fileURLToPath(new URL('../..', import.meta.url));
export const DIST_DIR = process.env.DRAVIN_FRONTEND_DIST ?? resolve(FRONTEND_DIR, '../frontend-dist');
export const RESULTS_DIR = resolve(FRONTEND_DIR, 'test-results');

const CHROMIUM = process.env.DRAVIN_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/** A script of the frontend's own, bundled into one classic script for a page. */
export async function bundleForPage(entry: string): Promise<string> {
  const result = await build({
    entryPoints: [resolve(FRONTEND_DIR, entry)],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
    logLevel: 'silent',
  });
  return result.outputFiles[0]!.text;
}

export const bundleFakeBackend = (): Promise<string> => bundleForPage('test/fake-backend/browser.ts');

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launchBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'dravin-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1180, height: 760 },
    locale: 'ru-RU',
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface PageProblems {
  /** Console lines and reported violations of the content security policy. */
  csp: string[];
  /** Uncaught errors of the page. */
  errors: string[];
}

/** A new page with the fake backend, configured before the page's script runs. */
export async function openPage(
  browser: Browser,
  fakeBackend: string,
  options: FakeBackendOptions = {},
): Promise<{ page: Page; problems: PageProblems }> {
  const page = await browser.context.newPage();
  const problems: PageProblems = { csp: [], errors: [] };
  page.on('console', (message) => {
    if (/content security policy/i.test(message.text())) problems.csp.push(message.text());
  });
  page.on('pageerror', (error) => problems.errors.push(error.message));
  await page.addInitScript((config) => {
    window.__fakeBackendConfig = config;
    document.addEventListener('securitypolicyviolation', (event) => {
      const list = ((window as unknown as { __cspViolations?: string[] }).__cspViolations ??= []);
      list.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  }, options);
  await page.addInitScript({ content: fakeBackend });
  return { page, problems };
}
