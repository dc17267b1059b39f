// The page puts backend and catalogue texts into the document as text only, sets colours through
// single style properties (a colour property refuses url(), a whole style text would not), and
// runs under a policy that forbids evaluated code; these constructs must not appear in its sources.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';

const SOURCE = fileURLToPath(new URL('../../src', import.meta.url));

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

const FORBIDDEN = [
  /\binnerHTML\b/,
  /\bouterHTML\b/,
  /\binsertAdjacentHTML\b/,
  /\bdangerouslySetInnerHTML\b/,
  /\bdocument\.write/,
  /\beval\s*\(/,
  /\bnew\s+Function\b/,
  /\bsetTimeout\s*\(\s*['"`]/,
  /\bstyle=\{?\s*['"`]/,
  /\.cssText\b/,
  /setAttribute\(\s*['"]style['"]/,
];

test('no markup from text and no evaluated code in the page sources', () => {
  const findings = sources(SOURCE).flatMap((path) => {
    const text = readFileSync(path, 'utf8');
    return FORBIDDEN.filter((pattern) => pattern.test(text)).map((pattern) => `${relative(SOURCE, path)}: ${pattern}`);
  });
  expect(findings).toEqual([]);
});
