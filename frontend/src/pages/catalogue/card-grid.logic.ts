// Arithmetic of the card grid that draws only the rows in view. The grid is laid out as an
// auto-fill CSS grid would be (columns of at least MIN_COLUMN px sharing the width, GAP px apart),
// but every card has the same fixed height, so a row's place is a multiplication and the rows in
// view are a division; nothing here depends on the number of items beyond a count.

export const CARD_HEIGHT = 270;
export const GAP = 16;
export const MIN_COLUMN = 230;
/** From the top of one row to the top of the next. */
export const ROW_PITCH = CARD_HEIGHT + GAP;
/** Rows drawn beyond each edge of the view, so that a fast scroll meets drawn cards. */
export const MARGIN_ROWS = 3;

/** Columns of `repeat(auto-fill, minmax(MIN_COLUMN, 1fr))` with GAP gaps in a grid this wide. */
export function columnCount(width: number): number {
  if (!(width > 0)) return 1;
  return Math.max(1, Math.floor((width + GAP) / (MIN_COLUMN + GAP)));
}

export function rowCount(items: number, columns: number): number {
  return items > 0 ? Math.ceil(items / Math.max(1, columns)) : 0;
}

/** Height of the whole grid: every row, and the gaps between them only. */
export function gridHeight(rows: number): number {
  return rows > 0 ? rows * ROW_PITCH - GAP : 0;
}

/** Rows `first` up to but not including `end`. */
export interface RowRange {
  first: number;
  end: number;
}

/**
 * The rows to draw for a view that starts `viewTop` px below the grid's top (negative while the
 * grid starts below the view's top) and is `viewHeight` px high: those that the view shows, even by
 * one pixel, and `margin` rows more on either side, within the grid's rows.
 */
export function rowsInView(viewTop: number, viewHeight: number, rows: number, margin: number = MARGIN_ROWS): RowRange {
  if (rows <= 0) return { first: 0, end: 0 };
  const top = Number.isFinite(viewTop) ? viewTop : 0;
  const height = viewHeight > 0 ? viewHeight : 0;
  // Row r covers [r * ROW_PITCH, r * ROW_PITCH + CARD_HEIGHT).
  const firstShown = Math.floor((top - CARD_HEIGHT) / ROW_PITCH) + 1;
  const endShown = height > 0 ? Math.ceil((top + height) / ROW_PITCH) : firstShown;
  const first = clamp(firstShown - margin, 0, rows);
  const end = clamp(Math.max(endShown, firstShown) + margin, first, rows);
  return { first, end };
}

/**
 * Indexes of the cards to draw, ascending (the order of the document and so of Tab): every card of
 * the rows in `range`, and the cards of `kept` that exist (indexes outside the list are ignored).
 */
export function cellsToDraw(range: RowRange, columns: number, items: number, kept: readonly number[]): number[] {
  const from = Math.min(range.first * columns, items);
  const to = Math.min(range.end * columns, items);
  const extra = [...new Set(kept)].filter((index) => Number.isInteger(index) && index >= 0 && index < items && (index < from || index >= to));
  extra.sort((a, b) => a - b);
  const cells: number[] = [];
  let next = 0;
  for (const index of extra) {
    if (index >= from) break;
    cells.push(index);
    next++;
  }
  for (let index = from; index < to; index++) cells.push(index);
  for (; next < extra.length; next++) cells.push(extra[next]!);
  return cells;
}

/** Where a card stands: its top in px, its left and width as CSS lengths relative to the grid's width. */
export function cellBox(index: number, columns: number): { top: number; left: string; width: string } {
  const row = Math.floor(index / columns);
  const column = index % columns;
  return {
    top: row * ROW_PITCH,
    // Column c starts c column widths and c gaps in: c * (width + GAP) / columns.
    left: column === 0 ? '0px' : `calc((100% + ${GAP}px) * ${column} / ${columns})`,
    width: columns === 1 ? '100%' : `calc((100% - ${(columns - 1) * GAP}px) / ${columns})`,
  };
}

/**
 * Keys of the drawn cards: by id, so that a card keeps its element while the search reorders the
 * list; an id that is not a text or that an earlier drawn card already has falls back to the position.
 */
export function cellKeys(entries: readonly { id?: unknown }[], indexes: readonly number[]): string[] {
  const seen = new Set<string>();
  return indexes.map((index) => {
    const id = entries[index]?.id;
    const key = typeof id === 'string' ? `id:${id}` : '';
    if (key === '' || seen.has(key)) return `at:${index}`;
    seen.add(key);
    return key;
  });
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}
