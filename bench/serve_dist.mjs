// A plain loopback HTTP server for the start-up benchmark: serves a folder and appends
// "<epoch microseconds> <path>" to a log for every request, so the benchmark can tell when a
// browser asked for the page's files.
//   node bench/serve_dist.mjs DIR PORT LOG
import { appendFileSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const [root, port, log] = process.argv.slice(2);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  const micros = BigInt(Date.now()) * 1000n + BigInt(Math.floor((performance.now() % 1) * 1000));
  appendFileSync(log, `${micros} ${path}\n`);
  const file = normalize(join(root, path === '/' ? 'index.html' : path));
  try {
    if (!file.startsWith(normalize(root)) || !statSync(file).isFile()) throw new Error('missing');
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  } catch {
    response.writeHead(404);
    response.end();
  }
}).listen(Number(port), '127.0.0.1');
