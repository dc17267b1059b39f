// Writes the licence texts of the npm packages whose code ends up in the embedded page: the
// page's runtime dependencies with everything they depend on, plus the packages named on the
// command line (tailwindcss writes its base styles into the style sheet). A package without a
// licence file fails the build rather than shipping without its notice.
//   node gather-licenses.mjs FRONTEND_DIR OUTPUT [EXTRA_PACKAGE...]
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [frontend, output, ...extra] = process.argv.slice(2);
if (!frontend || !output) {
  console.error('usage: gather-licenses.mjs FRONTEND_DIR OUTPUT [EXTRA_PACKAGE...]');
  process.exit(2);
}

const modules = join(frontend, 'node_modules');
if (!existsSync(modules)) {
  console.error(`gather-licenses: ${modules} is missing; run \`npm ci\` in frontend/ first`);
  process.exit(1);
}

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));
const licenceFile = /^(licen[cs]e|copying)(\.(md|txt))?$/i;

const seen = new Map();
const pending = [...Object.keys(readJson(join(frontend, 'package.json')).dependencies ?? {}), ...extra];
while (pending.length > 0) {
  const name = pending.shift();
  if (seen.has(name)) continue;
  const folder = join(modules, name);
  if (!existsSync(join(folder, 'package.json'))) {
    console.error(`gather-licenses: ${name} is not installed in ${modules}`);
    process.exit(1);
  }
  const manifest = readJson(join(folder, 'package.json'));
  seen.set(name, { folder, manifest });
  // Tools such as tailwindcss pull in their build-time helpers; only what the bundle holds counts.
  if (!extra.includes(name)) pending.push(...Object.keys(manifest.dependencies ?? {}));
}

const sections = [...seen.keys()].sort().map((name) => {
  const { folder, manifest } = seen.get(name);
  const file = readdirSync(folder).find((entry) => licenceFile.test(entry));
  if (!file) {
    console.error(`gather-licenses: ${name} has no licence file`);
    process.exit(1);
  }
  const repository = typeof manifest.repository === 'string' ? manifest.repository : manifest.repository?.url;
  const source = manifest.homepage ?? repository ?? `https://www.npmjs.com/package/${name}`;
  const text = readFileSync(join(folder, file), 'utf8').replace(/\s+$/, '');
  return `Package: ${name} ${manifest.version}\nLicense: ${manifest.license ?? 'see below'}\nSource: ${source}\n\n${text}\n`;
});

const header =
  'Dravin embeds a web page built from the following npm packages.\n' +
  'Their licence texts follow, one section per package.\n';
writeFileSync(output, [header, ...sections].join('\n' + '-'.repeat(72) + '\n\n'));
