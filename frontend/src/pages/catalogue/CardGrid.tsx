// The catalogue's cards, of which only the rows in the scrolled view and a margin around them exist
// as elements; the grid itself is as high as all its rows, so the scroll bar tells the truth. Also
// drawn wherever the view is: the first card, so that Tab from the search field arrives there as it
// would with every card drawn, and the card last focused or pressed, which keeps its focus while
// scrolled away and gets it back when its dialog closes.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { CatalogueEntry } from '../../api/catalogue';
import { AppCard } from './AppCard';
import { CARD_HEIGHT, cellBox, cellKeys, cellsToDraw, columnCount, gridHeight, rowCount, rowsInView } from './card-grid.logic';

interface View {
  /** Width of the grid. */
  width: number;
  /** Top of the scrolled view, in px below the grid's top. */
  top: number;
  height: number;
}

export interface CardGridProps {
  entries: readonly CatalogueEntry[];
  onPress: (entry: CatalogueEntry) => void;
}

/** The nearest ancestor that scrolls vertically: the shell's content area. */
function scrollerOf(element: Element): Element | null {
  for (let parent = element.parentElement; parent !== null; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return parent;
  }
  return null;
}

function readView(grid: Element, scroller: Element | null): View {
  const box = grid.getBoundingClientRect();
  if (scroller === null) return { width: box.width, top: -box.top, height: window.innerHeight };
  const frame = scroller.getBoundingClientRect();
  return { width: box.width, top: frame.top + scroller.clientTop - box.top, height: scroller.clientHeight };
}

function windowOf(view: View, items: number) {
  const columns = columnCount(view.width);
  return { columns, range: rowsInView(view.top, view.height, rowCount(items, columns)) };
}

function sameWindow(a: View, b: View, items: number): boolean {
  const one = windowOf(a, items);
  const other = windowOf(b, items);
  return one.columns === other.columns && one.range.first === other.range.first && one.range.end === other.range.end;
}

function cellIndex(target: EventTarget | null): number {
  const cell = target instanceof Element ? target.closest<HTMLElement>('[data-index]') : null;
  return cell ? Number(cell.dataset.index) : -1;
}

export function CardGrid({ entries, onPress }: CardGridProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View>({ width: 0, top: 0, height: 0 });
  const [kept, setKept] = useState<CatalogueEntry | null>(null);
  // The card that Tab moves to from the last drawn one, focused once it is drawn.
  const pendingFocus = useRef<number | null>(null);
  const scrollerRef = useRef<Element | null>(null);
  const latest = useRef({ entries, measure: () => {} });

  const { columns, range } = windowOf(view, entries.length);
  const keptIndex = useMemo(() => (kept === null ? -1 : entries.indexOf(kept)), [entries, kept]);
  const drawn = cellsToDraw(range, columns, entries.length, [0, keptIndex]);
  const keys = cellKeys(entries, drawn);

  const measure = () => {
    const grid = gridRef.current;
    if (grid === null) return;
    const next = readView(grid, scrollerRef.current);
    setView((previous) => (sameWindow(previous, next, latest.current.entries.length) ? previous : next));
  };
  latest.current = { entries, measure };

  useLayoutEffect(() => {
    const grid = gridRef.current!;
    const scroller = scrollerOf(grid);
    scrollerRef.current = scroller;
    const onChange = () => latest.current.measure();
    const keep = (event: Event) => {
      const entry = latest.current.entries[cellIndex(event.target)];
      if (entry !== undefined) setKept(entry);
    };
    // Tab from the last drawn card (Shift+Tab from the first) draws the next one and focuses it.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
      const index = cellIndex(event.target);
      if (index < 0) return;
      const next = index + (event.shiftKey ? -1 : 1);
      const { entries } = latest.current;
      if (next < 0 || next >= entries.length || grid.querySelector(`[data-index="${next}"]`) !== null) return;
      event.preventDefault();
      pendingFocus.current = next;
      setKept(entries[next]!);
    };
    const scrolled: EventTarget = scroller ?? window;
    scrolled.addEventListener('scroll', onChange, { passive: true });
    window.addEventListener('resize', onChange);
    grid.addEventListener('focusin', keep);
    grid.addEventListener('pointerdown', keep);
    grid.addEventListener('keydown', onKeyDown);
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(onChange) : null;
    resized?.observe(grid);
    if (scroller !== null) resized?.observe(scroller);
    return () => {
      scrolled.removeEventListener('scroll', onChange);
      window.removeEventListener('resize', onChange);
      grid.removeEventListener('focusin', keep);
      grid.removeEventListener('pointerdown', keep);
      grid.removeEventListener('keydown', onKeyDown);
      resized?.disconnect();
    };
  }, []);

  // After the listeners are in place (effects run in order); measuring after each render also follows
  // the list's own moves, such as the count line appearing above it.
  useLayoutEffect(() => {
    measure();
    const target = pendingFocus.current;
    if (target === null) return;
    pendingFocus.current = null;
    gridRef.current?.querySelector<HTMLElement>(`[data-index="${target}"] button`)?.focus();
  });

  return (
    <div ref={gridRef} class="relative" style={{ height: gridHeight(rowCount(entries.length, columns)) }}>
      {drawn.map((index, place) => {
        const box = cellBox(index, columns);
        return (
          <div key={keys[place]} data-index={index} class="absolute" style={{ top: box.top, left: box.left, width: box.width, height: CARD_HEIGHT }}>
            <AppCard entry={entries[index]!} onPress={onPress} />
          </div>
        );
      })}
    </div>
  );
}
