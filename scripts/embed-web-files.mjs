// Turns the frontend's build output into a C++ table: every file brotli-compressed (window of
// 22 bits), a perfect hash over the keys, and the policy hashes the served HTML needs: the
// SHA-256 of every script an HTML file loads (for all HTML files) and of each file's own inline
// scripts and styles.
//
//   node scripts/embed-web-files.mjs --dist DIR --out FILE.cpp [--function NAME]
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, resolve, dirname, posix } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

function parseArguments(argv) {
  const options = { function: 'embedded_web_files' };
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i]?.replace(/^--/, '');
    if (!['dist', 'out', 'function'].includes(name) || argv[i + 1] === undefined) {
      throw new Error('usage: embed-web-files.mjs --dist DIR --out FILE.cpp [--function NAME]');
    }
    options[name] = argv[i + 1];
  }
  if (!options.dist || !options.out) throw new Error('--dist and --out are required');
  return options;
}

function walk(folder) {
  return readdirSync(folder)
    .sort()
    .flatMap((name) => {
      const path = join(folder, name);
      return statSync(path).isDirectory() ? walk(path) : [path];
    });
}

const sha256Source = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// Seeded FNV-1a with a final mix, the same as embedded_key_hash in src/webui/embedded_files.h.
function keyHash(key, seed) {
  let hash = (2166136261 ^ seed) >>> 0;
  for (const byte of Buffer.from(key, 'utf8')) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  hash ^= hash >>> 16;
  hash = Math.imul(hash, 0x85ebca6b) >>> 0;
  hash ^= hash >>> 13;
  hash = Math.imul(hash, 0xc2b2ae35) >>> 0;
  hash ^= hash >>> 16;
  return hash >>> 0;
}

function perfectHash(keys) {
  for (let size = keys.length; ; size *= 2) {
    for (let seed = 0; seed < 1_000_000; seed += 1) {
      const slots = new Array(size).fill(null);
      let clash = false;
      for (const key of keys) {
        const slot = keyHash(key, seed) % size;
        if (slots[slot] !== null) {
          clash = true;
          break;
        }
        slots[slot] = key;
      }
      if (!clash) return { seed, slots };
    }
  }
}

// Script sources and inline contents of one HTML text.
function htmlParts(text) {
  const external = [];
  const inlineScripts = [];
  const inlineStyles = [];
  for (const match of text.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    const src = /\bsrc\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(match[1]);
    if (src) external.push(src[2] ?? src[3] ?? src[4]);
    else if (match[2].length > 0) inlineScripts.push(match[2]);
  }
  for (const match of text.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style\s*>/gi)) {
    if (match[1].length > 0) inlineStyles.push(match[1]);
  }
  return { external, inlineScripts, inlineStyles };
}

const cString = (text) => JSON.stringify(text);

function byteArray(name, bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) {
    lines.push('    ' + Array.from(bytes.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, '0')},`).join(''));
  }
  return `constexpr std::uint8_t ${name}[] = {\n${lines.join('\n')}\n};`;
}

function hashArray(name, hashes) {
  const rows = hashes.map((h) => `    {CspHashKind::${h.kind}, ${cString(h.source)}},`);
  return `constexpr CspHash ${name}[] = {\n${rows.join('\n')}\n};`;
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  const dist = resolve(options.dist);
  if (!existsSync(join(dist, 'index.html'))) {
    throw new Error(`${dist} has no index.html: build the page first (make frontend)`);
  }
  const files = walk(dist).map((path) => ({
    key: '/' + relative(dist, path).split('\\').join('/'),
    path,
    bytes: readFileSync(path),
  }));
  const byKey = new Map(files.map((file) => [file.key, file]));

  const globalHashes = [];
  const htmlHashes = [];
  for (const file of files.filter((f) => f.key.endsWith('.html'))) {
    const parts = htmlParts(file.bytes.toString('utf8'));
    for (const src of parts.external) {
      const key = src.startsWith('/') ? src : posix.join(posix.dirname(file.key), src);
      const script = byKey.get(key.split(/[?#]/)[0]);
      if (!script) continue;  // a script from elsewhere is the policy's business, not a hash's
      const source = sha256Source(script.bytes);
      if (!globalHashes.some((h) => h.source === source)) globalHashes.push({ kind: 'Script', source });
    }
    htmlHashes.push({
      key: file.key,
      hashes: [
        ...parts.inlineScripts.map((text) => ({ kind: 'Script', source: sha256Source(Buffer.from(text)) })),
        ...parts.inlineStyles.map((text) => ({ kind: 'Style', source: sha256Source(Buffer.from(text)) })),
      ],
    });
  }

  const compressed = files.map((file) =>
    brotliCompressSync(file.bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
        [constants.BROTLI_PARAM_LGWIN]: 22,
        [constants.BROTLI_PARAM_SIZE_HINT]: file.bytes.length,
      },
    }),
  );
  const { seed, slots } = perfectHash(files.map((f) => f.key));

  const out = [];
  out.push(`// Generated by scripts/embed-web-files.mjs from ${relative(process.cwd(), dist) || '.'}; do not edit.`);
  out.push('#include "webui/embedded_files.h"', '', 'namespace dravin {', 'namespace {', '');
  files.forEach((file, index) => {
    out.push(`// ${file.key}: ${file.bytes.length} bytes, ${compressed[index].length} compressed`);
    out.push(byteArray(`file_${index}`, compressed[index]), '');
  });
  const slotRows = slots.map((key) => {
    if (key === null) return '    {},';
    const index = files.findIndex((f) => f.key === key);
    return `    {${cString(key)}, file_${index}},`;
  });
  out.push(`constexpr EmbeddedFile slots[] = {\n${slotRows.join('\n')}\n};`, '');
  out.push(globalHashes.length ? hashArray('global_hashes', globalHashes) : 'constexpr std::span<const CspHash> global_hashes{};', '');
  htmlHashes.forEach((entry, index) => {
    out.push(entry.hashes.length ? hashArray(`html_hashes_${index}`, entry.hashes) : `constexpr std::span<const CspHash> html_hashes_${index}{};`);
  });
  const htmlRows = htmlHashes.map((entry, index) => `    {${cString(entry.key)}, html_hashes_${index}},`);
  out.push('', `constexpr EmbeddedHtmlHashes html_hashes[] = {\n${htmlRows.join('\n')}\n};`, '');
  out.push('}  // namespace', '');
  out.push(`const EmbeddedFileTable& ${options.function}()`, '{');
  out.push('    static constexpr EmbeddedFileTable table{');
  out.push('        .slots = slots,', `        .seed = ${seed}u,`, '        .global_hashes = global_hashes,', '        .html_hashes = html_hashes,');
  out.push('    };', '    return table;', '}', '', '}  // namespace dravin', '');

  writeFileSync(options.out, out.join('\n'));
}

try {
  main();
} catch (error) {
  console.error(`embed-web-files: ${error.message}`);
  process.exit(1);
}
