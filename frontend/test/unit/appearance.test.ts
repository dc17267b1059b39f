// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { applyAppearance, type AppearanceSettings } from '../../src/shell/appearance';

// A system colour scheme the test can switch, counting the listeners it holds.
class SchemeQuery extends EventTarget {
  matches = true;
  listeners = 0;
  override addEventListener(type: string, callback: EventListenerOrEventListenerObject | null): void {
    this.listeners += 1;
    super.addEventListener(type, callback);
  }
  override removeEventListener(type: string, callback: EventListenerOrEventListenerObject | null): void {
    this.listeners -= 1;
    super.removeEventListener(type, callback);
  }
  switchTo(dark: boolean): void {
    this.matches = dark;
    this.dispatchEvent(new Event('change'));
  }
}

let scheme: SchemeQuery;
const root = document.documentElement;
const classes = (): string[] => [...root.classList].sort();
const themeColours = (): (string | null)[] =>
  [...document.querySelectorAll('meta[name="theme-color"]')].map((meta) => meta.getAttribute('content'));

beforeEach(() => {
  scheme = new SchemeQuery();
  window.matchMedia = ((query: string) => {
    expect(query).toBe('(prefers-color-scheme: dark)');
    return scheme;
  }) as unknown as typeof window.matchMedia;
  document.head.innerHTML =
    '<meta name="theme-color" content="#070912" media="(prefers-color-scheme: dark)">' +
    '<meta name="theme-color" content="#f4f6fb" media="(prefers-color-scheme: light)">';
  root.className = 'dark';
});

afterEach(() => applyAppearance({ theme: 'dark' }));

const allLite = {
  lite_static_loaders: true,
  lite_reduce_motion: true,
  lite_simple_scrolling: true,
  lite_disable_blur: true,
  lite_disable_shadows: true,
  lite_flat_backgrounds: true,
};
const allLiteClasses = [
  'lite-disable-blur',
  'lite-disable-shadows',
  'lite-flat-backgrounds',
  'lite-reduce-motion',
  'lite-simple-scrolling',
  'lite-static-loaders',
];

describe('classes', () => {
  test.each<[string, AppearanceSettings, string[]]>([
    ['lite off hides every option', { theme: 'dark', lite_design: false, ...allLite }, ['dark']],
    ['lite on with every option', { theme: 'light', lite_design: true, ...allLite }, ['light', 'lite', ...allLiteClasses]],
    [
      'an option set false is absent',
      { theme: 'dark', lite_design: true, ...allLite, lite_disable_blur: false },
      ['dark', 'lite', ...allLiteClasses.filter((name) => name !== 'lite-disable-blur')],
    ],
    ['a missing option counts as on', { theme: 'dark', lite_design: true }, ['dark', 'lite', ...allLiteClasses]],
    ['a lite flag that is not true is off', { theme: 'dark', lite_design: 'yes' as unknown as boolean }, ['dark']],
  ])('%s', (_name, settings, expected) => {
    root.classList.add('light', 'lite', 'lite-static-loaders');
    applyAppearance(settings);
    expect(classes()).toEqual(expected);
  });
});

describe('theme', () => {
  test.each([
    ['light', true, 'light', '#f4f6fb'],
    ['dark', false, 'dark', '#070912'],
    ['system', true, 'dark', '#070912'],
    ['system', false, 'light', '#f4f6fb'],
    ['unknown value', false, 'light', '#f4f6fb'],
  ])('%s with a dark system %s resolves to %s', (theme, systemDark, resolved, colour) => {
    scheme.matches = systemDark;
    applyAppearance({ theme });
    expect(classes()).toEqual([resolved]);
    expect(root.style.colorScheme).toBe(resolved);
    // Only the first theme-color element follows the theme.
    expect(themeColours()).toEqual([colour, '#f4f6fb']);
  });

  test('"system" follows the system scheme until another theme is applied', () => {
    applyAppearance({ theme: 'system', lite_design: true, lite_reduce_motion: false });
    expect(classes()).toEqual(['dark', 'lite', ...allLiteClasses.filter((name) => name !== 'lite-reduce-motion')]);
    scheme.switchTo(false);
    expect(root.classList.contains('light')).toBe(true);
    expect(root.classList.contains('dark')).toBe(false);
    expect(root.classList.contains('lite')).toBe(true);
    expect(themeColours()[0]).toBe('#f4f6fb');
    expect(scheme.listeners).toBe(1);

    applyAppearance({ theme: 'dark' });
    expect(scheme.listeners).toBe(0);
    scheme.switchTo(true);
    scheme.switchTo(false);
    expect(classes()).toEqual(['dark']);
  });

  test('repeated "system" applications keep a single listener', () => {
    applyAppearance({ theme: 'system' });
    applyAppearance({ theme: 'system' });
    applyAppearance({ theme: 'system' });
    expect(scheme.listeners).toBe(1);
  });
});
