// Theme and lite-design classes on the document element.
import type { AppSettings } from '../api/types';

export type ResolvedTheme = 'dark' | 'light';

export type AppearanceSettings = Partial<
  Pick<
    AppSettings,
    | 'theme'
    | 'lite_design'
    | 'lite_static_loaders'
    | 'lite_reduce_motion'
    | 'lite_simple_scrolling'
    | 'lite_disable_blur'
    | 'lite_disable_shadows'
    | 'lite_flat_backgrounds'
  >
>;

const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

const THEME_COLOURS: Record<ResolvedTheme, string> = { dark: '#070912', light: '#f4f6fb' };

// Each lite option adds its class while the lite design is on and the option is not false.
const LITE_OPTIONS = [
  ['lite_static_loaders', 'lite-static-loaders'],
  ['lite_reduce_motion', 'lite-reduce-motion'],
  ['lite_simple_scrolling', 'lite-simple-scrolling'],
  ['lite_disable_blur', 'lite-disable-blur'],
  ['lite_disable_shadows', 'lite-disable-shadows'],
  ['lite_flat_backgrounds', 'lite-flat-backgrounds'],
] as const;

let lastApplied: AppearanceSettings | null = null;
let schemeListener: { query: MediaQueryList; onChange: () => void } | null = null;

function darkSchemeQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_SCHEME_QUERY) : null;
}

export function resolveTheme(theme: unknown): ResolvedTheme {
  if (theme === 'light' || theme === 'dark') return theme;
  return darkSchemeQuery()?.matches ? 'dark' : 'light';
}

/** Puts the settings' theme and lite design on the document; never fails. */
export function applyAppearance(settings: AppearanceSettings): void {
  lastApplied = settings;
  const theme = resolveTheme(settings.theme);
  const root = document.documentElement;
  const lite = settings.lite_design === true;

  root.classList.toggle('dark', theme === 'dark');
  root.classList.toggle('light', theme === 'light');
  root.classList.toggle('lite', lite);
  for (const [option, className] of LITE_OPTIONS) {
    root.classList.toggle(className, lite && settings[option] !== false);
  }
  root.style.colorScheme = theme;
  document.querySelector('meta[name="theme-color"]')?.setAttribute('content', THEME_COLOURS[theme]);

  if (schemeListener) {
    schemeListener.query.removeEventListener('change', schemeListener.onChange);
    schemeListener = null;
  }
  const query = settings.theme === 'system' ? darkSchemeQuery() : null;
  if (query) {
    // Re-applies the newest settings, which a later call may have replaced since.
    const onChange = (): void => {
      if (lastApplied) applyAppearance(lastApplied);
    };
    query.addEventListener('change', onChange);
    schemeListener = { query, onChange };
  }
}
