// Runs inside the catalogue page, after the fake backend and before the page's own script. It holds
// the list's reply back until the page has settled, lets it through at the start of a frame and times what
// follows: the first frame with cards, the frames of the next 2 s, the moment the page is done with
// the list, the idle field, a keystroke in the search field and its clearing. The figures go to
// the server as a form's POST, which the page's content policy allows where it refuses fetch.
import { IDLE_MS, LATE_FRAME_MS, type Answer, type ProbeFigures, type ProbePlan } from './page-figures';

declare global {
  interface Window {
    __benchPlan?: ProbePlan;
    /** Chromium only: tells the driver of a phase, which it answers once it watches. */
    __benchPhase?: (phase: string) => Promise<void>;
  }
}

// A letter that finds, at 50 as at 5,000, enough items to fill the view and almost none of those
// drawn before it, so that at both sizes the keystroke, and the clearing after it, draw a new view.
const KEY = 'з';
const ROUNDS = 3;
const CELL = 'main [data-index]';
// A gap this long between the busy-watch's timers means that something else ran between them.
const BUSY_GAP_MS = 6;
const STRETCH_MS = 50;

interface Frame {
  /** The frame's time stamp. */
  start: number;
  /** When its animation-frame callback ran. */
  called: number;
  /** When the microtasks after that callback were done: the page's script of the frame ends here. */
  scripted: number;
  /** The first task after its rendering. */
  end: number;
}

const frames: Frame[] = [];
const awaitingEnd: { frame: Frame; then: ((frame: Frame) => void)[] }[] = [];
const atFrameStart: ((frame: Frame) => void)[] = [];
// A timer set in the frame's callback is the first task after its rendering. (WebKit runs timers
// set later, such as the page's own, before a message posted earlier on a channel.)
function frameEnded(): void {
  const waiting = awaitingEnd.shift();
  if (waiting === undefined) return;
  waiting.frame.end = performance.now();
  for (const then of waiting.then) then(waiting.frame);
}

function tick(stamp: number): void {
  const frame: Frame = { start: stamp, called: performance.now(), scripted: Number.NaN, end: Number.NaN };
  frames.push(frame);
  const entry = { frame, then: [] as ((frame: Frame) => void)[] };
  awaitingEnd.push(entry);
  setTimeout(frameEnded, 0);
  for (const action of atFrameStart.splice(0)) action(frame);
  requestAnimationFrame(tick);
  requestAnimationFrame(late);
}
// The second callback of each frame: it runs once the first one's microtasks are done.
function late(): void {
  frames.at(-1)!.scripted = performance.now();
}
requestAnimationFrame(tick);
requestAnimationFrame(late);

const nextFrameEnd = (): Promise<Frame> =>
  new Promise((resolve) => atFrameStart.push(() => awaitingEnd.at(-1)!.then.push(resolve)));

const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/** Runs `action` at the start of a frame, which then draws what the action changed in microtasks. */
function atStartOfFrame(action: () => void): Promise<{ at: number; frame: Frame }> {
  return new Promise((resolve) =>
    atFrameStart.push((frame) => {
      const at = performance.now();
      action();
      awaitingEnd.at(-1)!.then.push(() => resolve({ at, frame }));
    }),
  );
}

// The time of the last change of the document: what the page drew in answer to something.
let lastChange = 0;
// When the first card was put in.
let cardsAt = Number.NaN;
// Cards put in, to tell how much a keystroke drew.
let cardsAdded = 0;
new MutationObserver((records) => {
  for (const record of records) for (const node of record.addedNodes) if (node instanceof HTMLElement && node.matches(CELL)) cardsAdded++;
  lastChange = performance.now();
  if (Number.isNaN(cardsAt) && document.querySelector(CELL) !== null) cardsAt = lastChange;
}).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });

/** Waits until `count` frames in a row came on time. */
async function settle(count = 30, limitMs = 5000): Promise<void> {
  const until = performance.now() + limitMs;
  let calm = 0;
  let previous = (await nextFrameEnd()).start;
  while (calm < count && performance.now() < until) {
    const frame = await nextFrameEnd();
    calm = frame.start - previous < 25 ? calm + 1 : 0;
    previous = frame.start;
  }
}

/**
 * The end of the frame that shows the answer to an action taken at the start of `frame`: that frame
 * itself when the page changed the document only while it ran, else the first frame that started
 * after the last change (a change made by a later task).
 */
async function answeredBy(action: () => void): Promise<Answer> {
  const before = cardsAdded;
  const { at, frame } = await atStartOfFrame(action);
  // Anything the page put off shows up as a change in the frames after.
  for (let count = 0; count < 10; count++) await nextFrameEnd();
  const script = frame.scripted - at;
  const added = cardsAdded - before;
  if (lastChange <= frame.end) return { total: frame.end - at, script, render: frame.end - frame.scripted, added };
  const shown = frames.find((later) => later.called >= lastChange && !Number.isNaN(later.end));
  return { total: (shown?.end ?? performance.now()) - at, script, render: Number.NaN, added };
}

/**
 * Timers one after another from `from` on, each set when the one before ran: a gap between two of
 * them is time that something else took. Answers the end of the first gap, when the page could
 * first take a keystroke, and the end of the stretch of gaps each less than STRETCH_MS after the one
 * before, when it was done with all the work that the list set off. (Pauses of a few ms come now and
 * then in an empty page too; those further on are not the list's.)
 */
function watchBusy(from: number): Promise<{ first: number; done: number }> {
  return new Promise((resolve) => {
    let previous = from;
    let first = Number.NaN;
    let done = from;
    const step = () => {
      const now = performance.now();
      if (now - previous > BUSY_GAP_MS && previous - done < STRETCH_MS) {
        done = now;
        if (Number.isNaN(first)) first = now;
      }
      previous = now;
      if (now - done > STRETCH_MS) resolve({ first: Number.isNaN(first) ? from : first, done });
      else setTimeout(step, 0);
    };
    setTimeout(step, 0);
  });
}

function setField(field: HTMLInputElement, value: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, value);
  field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: value.slice(-1) }));
}

const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};

interface LoafEntry {
  startTime: number;
  duration: number;
}
const loafs: LoafEntry[] = [];
if (PerformanceObserver.supportedEntryTypes?.includes('long-animation-frame')) {
  new PerformanceObserver((list) => loafs.push(...(list.getEntries() as LoafEntry[]))).observe({ type: 'long-animation-frame', buffered: true });
}

function post(report: string, figures: ProbeFigures | { error: string }): void {
  const form = document.createElement('form');
  form.method = 'POST';
  form.action = report;
  form.enctype = 'application/x-www-form-urlencoded';
  const field = document.createElement('input');
  field.type = 'hidden';
  field.name = 'figures';
  field.value = JSON.stringify(figures);
  form.append(field);
  document.body.append(form);
  form.submit();
}

async function run(): Promise<ProbeFigures> {
  // The list's reply is kept back until the page has settled and let through at the start of a
  // frame; the moment the page's promise resolves is marked by a handler that runs just before the page's.
  const bridge = window.webkit!.messageHandlers!.dravin!;
  const send = bridge.postMessage.bind(bridge);
  let letThrough: () => void = () => {};
  const gate = new Promise<void>((resolve) => (letThrough = resolve));
  let requested: () => void = () => {};
  const asked = new Promise<void>((resolve) => (requested = resolve));
  let arrival = Number.NaN;
  let onArrival: () => void = () => {};
  bridge.postMessage = (message) => {
    const reply = send(message);
    if (message.cmd !== 'fetch_catalog' || !Number.isNaN(arrival)) return reply;
    requested();
    return Promise.all([reply, gate]).then(([value]) => {
      arrival = performance.now();
      onArrival();
      return value;
    });
  };

  await asked;
  while (document.querySelector('h1') === null) await nextFrameEnd();
  await settle();

  // Without idle callbacks the index is made in timers, between which the busy-watch's own fit.
  const idleCallbacks = typeof (window as { requestIdleCallback?: unknown }).requestIdleCallback === 'function';
  // Set when the list arrives.
  let busy = null as Promise<{ first: number; done: number }> | null;
  onArrival = () => {
    if (!idleCallbacks) busy = watchBusy(arrival);
  };
  const { frame: released } = await atStartOfFrame(letThrough);
  // Cards put in while the release ran are drawn by that frame; later ones by the first frame after them.
  let cardsFrame = released;
  while (Number.isNaN(cardsAt) || (cardsFrame !== released && cardsFrame.called < cardsAt)) cardsFrame = await nextFrameEnd();
  const arrivalToCards: Answer = {
    added: document.querySelectorAll(CELL).length,
    total: cardsFrame.end - arrival,
    script: released.scripted - arrival,
    render: cardsFrame === released ? released.end - released.scripted : Number.NaN,
  };
  const main = document.querySelector('main')!.getBoundingClientRect();
  const cardsInView = [...document.querySelectorAll(CELL)].filter((cell) => {
    const box = cell.getBoundingClientRect();
    return box.bottom > main.top && box.top < main.bottom;
  }).length;
  await sleep(Math.max(0, arrival + 2100 - performance.now()));
  const window2s = frames.filter((frame) => frame.start >= released.start && frame.start < arrival + 2000);
  let longestFrame = 0;
  for (const frame of window2s) {
    const next = frames[frames.indexOf(frame) + 1];
    if (next) longestFrame = Math.max(longestFrame, next.start - frame.start);
  }
  const longestLoaf = Math.max(0, ...loafs.filter((entry) => entry.startTime + entry.duration >= arrival && entry.startTime < arrival + 2000).map((entry) => entry.duration));
  const responsiveAt = busy === null ? null : await busy;
  await settle();

  // The idle page with the search field focused, where the caret blinks.
  const field = document.querySelector<HTMLInputElement>('input[aria-label="Поиск приложений"]')!;
  field.focus();
  await settle(10);
  await window.__benchPhase?.('idle');
  const idleFrom = frames.length;
  await sleep(IDLE_MS);
  const idle = frames.slice(idleFrom, -1).filter((frame) => !Number.isNaN(frame.end));
  await window.__benchPhase?.('idle-end');
  const idleIntervals = idle.slice(1).map((frame, place) => frame.start - idle[place]!.start);
  // Chromium: the driver hovers a card and tabs to the first one, watching what that draws.
  if (window.__benchPhase) {
    await window.__benchPhase('hover');
    field.focus();
    await settle(10);
  }

  // A few rounds of a keystroke into the empty field and the clearing, for a steadier median.
  const keystrokes: Answer[] = [];
  const clears: Answer[] = [];
  let found = '';
  const clearButton = () => document.querySelector<HTMLButtonElement>('button[aria-label="Очистить поиск"]')!;
  for (let round = 0; round < ROUNDS; round++) {
    keystrokes.push(await answeredBy(() => setField(field, KEY)));
    found = document.evaluate('//main//p[starts-with(., "Найдено:")]', document, null, XPathResult.STRING_TYPE).stringValue;
    await settle(10);
    clears.push(await answeredBy(() => clearButton().click()));
    if (document.querySelector('main [data-index="0"]') === null) throw new Error('the whole list is not back after clearing');
    field.focus();
    await settle(10);
  }

  return {
    viewport: `${innerWidth}×${innerHeight}`,
    columns: new Set([...document.querySelectorAll<HTMLElement>(CELL)].map((cell) => cell.style.left)).size,
    hasFocus: document.hasFocus(),
    idleCallbacks,
    arrivalToCards,
    cardsInView,
    longestFrame,
    longestLoaf,
    arrivalToInput: responsiveAt === null ? null : responsiveAt.first - arrival,
    arrivalToDone: responsiveAt === null ? null : responsiveAt.done - arrival,
    idleFrameMedian: median(idle.map((frame) => frame.end - frame.called)),
    idleFrameMax: Math.max(...idle.map((frame) => frame.end - frame.called)),
    idleLongestInterval: Math.max(...idleIntervals),
    idleLateFrames: idleIntervals.filter((interval) => interval > LATE_FRAME_MS).length,
    keystrokes,
    found,
    clears,
    elements: document.querySelectorAll('*').length,
  };
}

const plan = window.__benchPlan;
if (plan !== undefined) {
  run().then(
    (figures) => post(plan.report, figures),
    (failure: unknown) => post(plan.report, { error: String(failure instanceof Error ? failure.stack : failure) }),
  );
}
