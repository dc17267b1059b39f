// The keyboard rules of the layers' focus trap.

/**
 * Tab, with or without Shift. WebKitGTK gets Shift+Tab from GDK as ISO_Left_Tab and names that key
 * "Unidentified": only its code says Tab.
 */
export function isTabKey(key: string, code: string): boolean {
  return key === 'Tab' || code === 'Tab';
}

/**
 * Where Tab (Shift+Tab: `backwards`) moves among `count` controls from the one at `at`, wrapping
 * at both ends; from outside them (`at` -1) to the first, or backwards to the last.
 */
export function nextFocusIndex(count: number, at: number, backwards: boolean): number {
  if (at < 0) return backwards ? count - 1 : 0;
  return (at + (backwards ? -1 : 1) + count) % count;
}
