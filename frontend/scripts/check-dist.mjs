// Fails the build unless ../frontend-dist holds exactly the four files the backend embeds, and
// the page refers to the script and the style sheet the way the embedded table expects.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend-dist');
const expected = [
  'assets/dravin-icon-CrgVB0dZ.png',
  'assets/index-DiHd3vLW.css',
  'assets/index-RstylavK.js',
  'index.html',
];

function walk(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(dist, path).split('\\').join('/')];
  });
}

const problems = [];
const found = walk(dist).sort();
if (JSON.stringify(found) !== JSON.stringify(expected)) {
  problems.push(`expected files ${expected.join(', ')}; found ${found.join(', ')}`);
}

const page = readFileSync(join(dist, 'index.html'), 'utf8');
const required = [
  '<script type="module" crossorigin src="/assets/index-RstylavK.js"></script>',
  '<link rel="stylesheet" crossorigin href="/assets/index-DiHd3vLW.css">',
  '<html lang="ru" class="dark">',
  '<div id="root"></div>',
];
for (const text of required) {
  if (!page.includes(text)) problems.push(`index.html lacks ${text}`);
}
const scripts = page.match(/<script\b/g) ?? [];
if (scripts.length !== 1) problems.push(`index.html has ${scripts.length} script elements, expected 1`);
if (/<style\b|\sstyle=/.test(page)) problems.push('index.html has an inline style');

const script = readFileSync(join(dist, 'assets/index-RstylavK.js'), 'utf8');
if (!script.includes('/assets/dravin-icon-CrgVB0dZ.png')) problems.push('the script does not name the logo');

if (problems.length > 0) {
  console.error(`check-dist: ${problems.join('\ncheck-dist: ')}`);
  process.exit(1);
}
console.log(`check-dist: ${found.length} files in ${dist}`);
