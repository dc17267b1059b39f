// The catalogue page with 5,000 items against 50 of the same generator, side by side in one run, in
// Debian's Chromium (headless) and in WebKitGTK's MiniBrowser (under Xvfb). Run: npm run bench:page
// (after npm run build). BENCH_RUNS sets the runs of each size (default 5), after one warm-up each.
//
// Each run is a fresh page with the fake backend put in before the page's script, as in the
// end-to-end tests, and bench/page-probe.ts, which times the page from inside and posts its figures
// back to this script's loopback server. Printed per browser, medians of the runs, and 5,000 / 50:
//  - the list's reply resolving to the end of the first frame with cards;
//  - the longest frame (between two frame starts) in the 2 s after the list's arrival;
//  - a key typed into the empty search field to the end of the frame showing its list, and the
//    clear button to the frame showing the whole list (each the median of three in a run), with
//    the page's script and the rendering in that frame and the cards it drew anew;
//  - with the search field focused and nothing else happening, the frames' times;
// in WebKitGTK also the list's arrival to the first timer after its frame and to the first after
// all its work (search index included); in Chromium also the layouts and paints that a trace sees
// while the page is idle, and while a card is hovered and one gets the focus.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { CDPSession, Page } from 'playwright-core';
import type { FakeBackendOptions } from '../test/fake-backend';
import { bundleFakeBackend, bundleForPage, DIST_DIR, launchBrowser, openPage } from '../test/e2e/harness';
import { startStaticServer } from '../test/e2e/static-server';
import { makeCatalogue } from '../test/fixtures/catalogue';
import { cataloguePageState } from '../test/fixtures/catalogue-page';
import { IDLE_MS, LATE_FRAME_MS, type Answer, type ProbeFigures } from './page-figures';

const RUNS = Math.max(1, Number(process.env.BENCH_RUNS ?? 5));
const SIZES = [5000, 50] as const;
const TARGET_RATIO = 1.5;
const RUN_TIMEOUT_MS = 90_000;
const MINIBROWSER = process.env.MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

type Size = (typeof SIZES)[number];
type BrowserName = 'Chromium' | 'WebKitGTK';

interface Run {
  id: number;
  size: Size;
  warmUp: boolean;
}

interface TraceCounts {
  layouts: number;
  styleRecalcs: number;
  paints: number;
  /** Main-thread ms of style, layout, pre-paint and paint. */
  renderingMs: number;
  /** Ms of the raster workers. */
  rasterMs: number;
}

interface Outcome {
  figures: ProbeFigures;
  idleTrace?: TraceCounts;
  hoverTrace?: TraceCounts;
}

function plannedRuns(): Run[] {
  const runs: Run[] = [];
  let id = 1;
  for (let round = 0; round <= RUNS; round++) for (const size of SIZES) runs.push({ id: id++, size, warmUp: round === 0 });
  return runs;
}

const catalogues = new Map<Size, FakeBackendOptions>(
  SIZES.map((size) => [size, { state: { catalogue: cataloguePageState({ items: makeCatalogue(size) }) } }]),
);

// Results posted by the pages, by run.
const waiting = new Map<number, { resolve: (figures: ProbeFigures) => void; reject: (error: Error) => void }>();
// The page that MiniBrowser goes to after each run, by run; none after the last.
const nextPage = new Map<number, string>();

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk: string) => (body += chunk));
    request.on('end', () => resolve(body));
    request.on('error', reject);
  });
}

function serveScript(response: ServerResponse, text: string): void {
  response.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
  response.end(text);
}

const planScript = (run: Run): string => `window.__benchPlan = ${JSON.stringify({ report: `/bench/result/${run.id}` })};\n`;

async function main(): Promise<void> {
  const [fakeBackend, probe] = await Promise.all([bundleFakeBackend(), bundleForPage('bench/page-probe.ts')]);
  const runsById = new Map<number, Run>();

  const handle = (request: IncomingMessage, response: ServerResponse): boolean => {
    const path = (request.url ?? '/').split('?', 1)[0]!;
    if (!path.startsWith('/bench/')) return false;
    const config = /^\/bench\/config\/(\d+)\.js$/.exec(path);
    const result = /^\/bench\/result\/(\d+)$/.exec(path);
    if (path === '/bench/fake-backend.js') serveScript(response, fakeBackend);
    else if (path === '/bench/probe.js') serveScript(response, probe);
    else if (config && runsById.has(Number(config[1]))) {
      const run = runsById.get(Number(config[1]))!;
      serveScript(response, `window.__fakeBackendConfig = ${JSON.stringify(catalogues.get(run.size))};\n${planScript(run)}`);
    } else if (result && request.method === 'POST') {
      const id = Number(result[1]);
      void readBody(request).then((body) => {
        const text = new URLSearchParams(body).get('figures') ?? '{}';
        const next = nextPage.get(id);
        if (next !== undefined) response.writeHead(303, { Location: next });
        else response.writeHead(200, { 'Content-Type': 'text/plain' });
        response.end('');
        const figures = JSON.parse(text) as ProbeFigures | { error: string };
        if ('error' in figures) waiting.get(id)?.reject(new Error(`run ${id}: ${figures.error}`));
        else waiting.get(id)?.resolve(figures);
      });
    } else {
      response.writeHead(404);
      response.end();
    }
    return true;
  };
  const scriptsBefore = (url: string): string[] => {
    const id = Number(new URL(url, 'http://page').searchParams.get('run'));
    return runsById.has(id) ? [`/bench/config/${id}.js`, '/bench/fake-backend.js', '/bench/probe.js'] : [];
  };
  const server = await startStaticServer(DIST_DIR, { handle, scriptsBefore });

  const results: Record<BrowserName, Map<Size, Outcome[]>> = { Chromium: new Map(), WebKitGTK: new Map() };
  try {
    const chromiumRuns = plannedRuns();
    for (const run of chromiumRuns) runsById.set(run.id, run);
    await runChromium(server.origin, fakeBackend, probe, chromiumRuns, results.Chromium);
    const webkitRuns = plannedRuns().map((run) => ({ ...run, id: run.id + 1000 }));
    for (const run of webkitRuns) runsById.set(run.id, run);
    await runMiniBrowser(server.origin, webkitRuns, results.WebKitGTK);
  } finally {
    await server.close();
  }
  report(results);
}

function expectResult(id: number): Promise<ProbeFigures> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`run ${id} posted nothing in ${RUN_TIMEOUT_MS / 1000} s`)), RUN_TIMEOUT_MS);
    waiting.set(id, {
      resolve: (figures) => {
        clearTimeout(timer);
        resolve(figures);
      },
      reject: (error) => {
        clearTimeout(timer);
        reject(error);
      },
    });
  });
}

function record(into: Map<Size, Outcome[]>, run: Run, outcome: Outcome): void {
  if (run.warmUp) return;
  into.set(run.size, [...(into.get(run.size) ?? []), outcome]);
}

// ---- Chromium ----

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline'].join(',');

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  dur?: number;
  args?: { name?: string };
}

async function traced(session: CDPSession, during: () => Promise<void>): Promise<TraceCounts> {
  const events: TraceEvent[] = [];
  const collect = ({ value }: { value: unknown[] }) => events.push(...(value as unknown as TraceEvent[]));
  session.on('Tracing.dataCollected', collect);
  const complete = new Promise<void>((resolve) => session.once('Tracing.tracingComplete', () => resolve()));
  await session.send('Tracing.start', { categories: TRACE_CATEGORIES, transferMode: 'ReportEvents' });
  await during();
  await session.send('Tracing.end');
  await complete;
  session.off('Tracing.dataCollected', collect);
  return countRendering(events);
}

function countRendering(events: TraceEvent[]): TraceCounts {
  const mainThreads = new Set(
    events.filter((event) => event.ph === 'M' && event.name === 'thread_name' && event.args?.name === 'CrRendererMain').map((event) => `${event.pid}:${event.tid}`),
  );
  const complete = events.filter((event) => event.ph === 'X');
  const named = (name: string) => complete.filter((event) => event.name === name && mainThreads.has(`${event.pid}:${event.tid}`));
  const total = (list: TraceEvent[]) => list.reduce((sum, event) => sum + (event.dur ?? 0), 0) / 1000;
  return {
    layouts: named('Layout').length,
    styleRecalcs: named('UpdateLayoutTree').length,
    paints: named('Paint').length,
    renderingMs: total(['UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint'].flatMap(named)),
    rasterMs: total(complete.filter((event) => event.name === 'RasterTask')),
  };
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function hoverAndFocus(page: Page): Promise<void> {
  const box = await page.locator('main [data-index="1"] button').boundingBox();
  if (box) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
  await pause(600);
  await page.mouse.move(box ? box.x + box.width / 2 : 0, 1);
  await pause(300);
  // From the search field to the first card.
  await page.keyboard.press('Tab');
  await pause(400);
}

async function runChromium(origin: string, fakeBackend: string, probe: string, runs: Run[], into: Map<Size, Outcome[]>): Promise<void> {
  const browser = await launchBrowser();
  try {
    for (const run of runs) {
      const { page, problems } = await openPage(browser, fakeBackend, catalogues.get(run.size));
      await page.addInitScript({ content: `${planScript(run)}${probe}` });
      const session = await browser.context.newCDPSession(page);
      const outcome: Partial<Outcome> = {};
      let stopIdle: (() => void) | null = null;
      let idleDone: Promise<TraceCounts> | null = null;
      await page.exposeFunction('__benchPhase', async (phase: string) => {
        if (phase === 'idle') {
          const ended = new Promise<void>((resolve) => (stopIdle = resolve));
          let started!: () => void;
          const tracing = new Promise<void>((resolve) => (started = resolve));
          idleDone = traced(session, async () => {
            started();
            await ended;
          });
          await tracing;
        } else if (phase === 'idle-end') {
          stopIdle?.();
          outcome.idleTrace = await idleDone!;
        } else if (phase === 'hover') {
          outcome.hoverTrace = await traced(session, () => hoverAndFocus(page));
        }
      });
      const figures = expectResult(run.id);
      await page.goto(`${origin}/#/`);
      outcome.figures = await figures;
      const problemsSeen = [...problems.csp, ...problems.errors];
      if (problemsSeen.length > 0) throw new Error(`Chromium run ${run.id}: ${problemsSeen.join('; ')}`);
      record(into, run, outcome as Outcome);
      await page.close();
      process.stderr.write('.');
    }
  } finally {
    await browser.close();
  }
}

// ---- WebKitGTK ----

function stopGroup(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.pid === undefined) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    try {
      process.kill(-child.pid!, 'SIGTERM');
    } catch {
      resolve();
    }
  });
}

async function runMiniBrowser(origin: string, runs: Run[], into: Map<Size, Outcome[]>): Promise<void> {
  const pageOf = (run: Run) => `${origin}/?run=${run.id}#/`;
  runs.forEach((run, place) => {
    const next = runs[place + 1];
    if (next) nextPage.set(run.id, pageOf(next));
  });
  const home = mkdtempSync(join(tmpdir(), 'dravin-bench-webkit-'));
  const environment = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    // The accessibility bridge only adds bus traffic here.
    NO_AT_BRIDGE: '1',
  };
  // Its own process group, so that Xvfb, MiniBrowser and WebKit's processes end together.
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', MINIBROWSER, pageOf(runs[0]!)], {
    env: environment,
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr!.on('data', (chunk: Buffer) => (errors = (errors + chunk.toString()).slice(-4000)));
  const exited = new Promise<never>((_, reject) =>
    child.once('exit', (code) => reject(new Error(`MiniBrowser ended (${code}) before the runs did:\n${errors}`))),
  );
  try {
    for (const run of runs) {
      const figures = await Promise.race([expectResult(run.id), exited]);
      record(into, run, { figures });
      process.stderr.write('.');
    }
  } finally {
    exited.catch(() => {});
    await stopGroup(child);
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- the table ----

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

const ms = (value: number) => (value >= 100 ? value.toFixed(0) : value.toFixed(1));

/** The run's typical answer: the median of each part over its keys or clears. */
const typical = (answers: Answer[]): Answer => ({
  added: median(answers.map((answer) => answer.added)),
  total: median(answers.map((answer) => answer.total)),
  script: median(answers.map((answer) => answer.script)),
  render: median(answers.map((answer) => answer.render)),
});

function report(results: Record<BrowserName, Map<Size, Outcome[]>>): void {
  process.stderr.write('\n');
  const lines: string[] = [];
  const answers: [string, (figures: ProbeFigures) => Answer][] = [
    ['arrival → first frame with cards', (f) => f.arrivalToCards],
    ['keystroke → its frame', (f) => typical(f.keystrokes)],
    ['clear → its frame', (f) => typical(f.clears)],
  ];
  const rows: [string, (figures: ProbeFigures) => number, boolean][] = [
    [answers[0]![0], (f) => answers[0]![1](f).total, true],
    ['longest frame in 2 s after arrival', (f) => f.longestFrame, true],
    [answers[1]![0], (f) => answers[1]![1](f).total, true],
    [answers[2]![0], (f) => answers[2]![1](f).total, true],
    ['idle, field focused: ms per frame', (f) => f.idleFrameMedian, false],
    ['idle, field focused: longest frame', (f) => f.idleLongestInterval, false],
    [`idle, field focused: frames > ${LATE_FRAME_MS} ms in ${IDLE_MS / 1000} s`, (f) => f.idleLateFrames, false],
  ];
  let missed = 0;
  for (const name of ['Chromium', 'WebKitGTK'] as BrowserName[]) {
    const bySize = results[name];
    const big = bySize.get(5000) ?? [];
    const small = bySize.get(50) ?? [];
    const first = big[0]?.figures;
    const both = (pick: (o: Outcome) => number) => [median(big.map(pick)), median(small.map(pick))] as const;
    const line = (label: string, [a, b]: readonly [number, number], tail = '') =>
      lines.push(`  ${label.padEnd(44)}${ms(a).padStart(9)}${ms(b).padStart(9)}${tail}`);
    lines.push('');
    lines.push(
      `${name}: viewport ${first?.viewport}, ${first?.columns} columns, ${big.length} runs of each size (medians, ms)` +
        `${first && !first.hasFocus ? ', page without window focus' : ''}`,
    );
    lines.push(`  ${'measure'.padEnd(44)}${'5,000'.padStart(9)}${'50'.padStart(9)}${'ratio'.padStart(8)}  target`);
    for (const [label, pick, targeted] of rows) {
      const [a, b] = both((o) => pick(o.figures));
      const ratio = a / b;
      if (targeted && !(ratio <= TARGET_RATIO)) missed++;
      const verdict = !targeted ? '' : ratio <= TARGET_RATIO ? `≤ ${TARGET_RATIO}: met` : `≤ ${TARGET_RATIO}: MISSED`;
      line(label, [a, b], `${(Number.isFinite(ratio) ? ratio.toFixed(2) : '-').padStart(8)}  ${verdict}`);
    }
    for (const [label, pick] of answers) {
      line(`  ${label.split(' ')[0]}: script in its frame`, both((o) => pick(o.figures).script));
      line(`  ${label.split(' ')[0]}: rendering after it`, both((o) => pick(o.figures).render));
      line(`  ${label.split(' ')[0]}: cards drawn anew (count)`, both((o) => pick(o.figures).added));
    }
    if (name === 'Chromium') {
      line('longest animation frame ≥ 50 ms (LoAF)', both((o) => o.figures.longestLoaf));
      for (const [label, key] of [
        ['trace, idle with the field focused', 'idleTrace'],
        ['trace, a card hovered, then focused', 'hoverTrace'],
      ] as const) {
        for (const [size, list] of [
          [5000, big],
          [50, small],
        ] as const) {
          const counts = list.map((o) => o[key]).filter((c): c is TraceCounts => c !== undefined);
          if (counts.length === 0) continue;
          const middle = (pick: (c: TraceCounts) => number) => median(counts.map(pick));
          lines.push(
            `  ${`${label}, ${size}:`.padEnd(44)} layouts ${middle((c) => c.layouts)}, style ${middle((c) => c.styleRecalcs)},` +
              ` paints ${middle((c) => c.paints)}, main thread ${ms(middle((c) => c.renderingMs))} ms, raster ${ms(middle((c) => c.rasterMs))} ms`,
          );
        }
      }
    } else {
      const input = both((o) => o.figures.arrivalToInput ?? Number.NaN);
      const done = both((o) => o.figures.arrivalToDone ?? Number.NaN);
      const key = both((o) => typical(o.figures.keystrokes).total);
      lines.push(`  absolute: arrival → responsive (first timer after its frame): ${ms(input[0])} at 5,000, ${ms(input[1])} at 50`);
      lines.push(`  absolute: arrival → all its work done, search index included: ${ms(done[0])} at 5,000, ${ms(done[1])} at 50`);
      lines.push(`  absolute: keystroke → paint: ${ms(key[0])} at 5,000, ${ms(key[1])} at 50`);
    }
    lines.push(`  runs, 5,000 / 50:`);
    for (const [label, pick] of rows.filter(([, , targeted]) => targeted)) {
      const list = (outcomes: Outcome[]) => outcomes.map((o) => ms(pick(o.figures))).join(' ');
      lines.push(`    ${label.padEnd(42)}${list(big)} / ${list(small)}`);
    }
    lines.push(`  the keystroke shows "${big[0]?.figures.found}" at 5,000, "${small[0]?.figures.found}" at 50; elements with the whole list: ${median(big.map((o) => o.figures.elements))} at 5,000, ${median(small.map((o) => o.figures.elements))} at 50`);
  }
  console.log(`Catalogue page, 5,000 items against 50 of the same generator${lines.join('\n')}`);
  console.log(missed === 0 ? '\nEvery ratio is within its target.' : `\n${missed} ratio(s) above ${TARGET_RATIO}.`);
}

main().catch((failure: unknown) => {
  console.error(failure instanceof Error ? failure.stack : failure);
  process.exitCode = 1;
});
