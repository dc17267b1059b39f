// Serves the built page on 127.0.0.1 the way the native side serves its embedded files: unknown
// paths get the page, and the page goes out with the content security policy plus the script's
// hash.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { extname, join, relative } from 'node:path';
import type { AddressInfo } from 'node:net';

export const CONFIGURED_POLICY =
  "default-src 'self'; img-src 'self' asset: https: data:; connect-src ipc: http://ipc.localhost; " +
  "style-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src 'none'";

const SCRIPT_KEY = '/assets/index-RstylavK.js';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
};

export interface StaticServerOptions {
  /** Scripts of this server that the page loads before its own, chosen by the page's request URL. */
  scriptsBefore?: (url: string) => string[];
  /** Answers the requests it knows, saying so, before the table is looked at. */
  handle?: (request: IncomingMessage, response: ServerResponse) => boolean;
}

export interface StaticServer {
  origin: string;
  policy: string;
  close(): Promise<void>;
}

function readTable(dist: string): Map<string, Buffer> {
  const table = new Map<string, Buffer>();
  const walk = (folder: string): void => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else table.set(`/${relative(dist, path).split('\\').join('/')}`, readFileSync(path));
    }
  };
  walk(dist);
  return table;
}

export function scriptHashSource(script: Buffer): string {
  return `'sha256-${createHash('sha256').update(script).digest('base64')}'`;
}

// Path resolution as the embedded-file table does it.
function resolveKey(table: Map<string, Buffer>, url: string): string {
  let path = url.split(/[?#]/, 1)[0] ?? '';
  if (path.endsWith('/')) path = path.slice(0, -1);
  try {
    path = decodeURIComponent(path);
  } catch {
    // A malformed escape keeps its text; the lookup then falls back to the page.
  }
  path = path === '' ? 'index.html' : path.replace(/^\//, '');
  const key = `/${path.split(/[\\/]/).join('/')}`;
  for (const candidate of [key, `${key}.html`, `${key}/index.html`]) {
    if (table.has(candidate)) return candidate;
  }
  return '/index.html';
}

const PAGE_SCRIPT_TAG = '<script type="module"';

export async function startStaticServer(dist: string, options: StaticServerOptions = {}): Promise<StaticServer> {
  const table = readTable(dist);
  const script = table.get(SCRIPT_KEY);
  if (!script || !table.has('/index.html')) throw new Error(`${dist} holds no built page; run npm run build`);
  const policy = `${CONFIGURED_POLICY}; script-src 'self' ${scriptHashSource(script)}`;

  const server: Server = createServer((request, response) => {
    if (options.handle?.(request, response)) return;
    const key = resolveKey(table, request.url ?? '/');
    const headers: Record<string, string> = {
      'Content-Type': CONTENT_TYPES[extname(key)] ?? 'application/octet-stream',
      'Access-Control-Allow-Origin': '*',
      'Cache-Control': 'no-store',
    };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    const scripts = key === '/index.html' ? (options.scriptsBefore?.(request.url ?? '/') ?? []) : [];
    if (scripts.length === 0) {
      response.end(table.get(key));
      return;
    }
    // Classic scripts in the head run before the page's module script, which is deferred.
    const tags = scripts.map((src) => `<script src="${src}"></script>`).join('');
    response.end(table.get(key)!.toString('utf8').replace(PAGE_SCRIPT_TAG, `${tags}${PAGE_SCRIPT_TAG}`));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise<void>((resolve, reject) => server.close((error) => (error ? reject(error) : resolve()))),
  };
}
