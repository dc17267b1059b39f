// The card grid's arithmetic: columns as auto-fill makes them, the rows a view shows, the cards to draw.
import { describe, expect, test } from 'vitest';
import {
  cellBox,
  cellKeys,
  cellsToDraw,
  columnCount,
  gridHeight,
  rowCount,
  rowsInView,
} from '../../src/pages/catalogue/card-grid.logic';

describe('columns', () => {
  // Columns of at least 230 px with 16 px gaps: n columns need n * 230 + (n - 1) * 16 px.
  test.each([
    [0, 1],
    [-5, 1],
    [Number.NaN, 1],
    [100, 1],
    [475.9, 1],
    [476, 2],
    [721.99, 2],
    [722, 3],
    [968, 4],
    [1428, 5],
    [1460, 6],
  ])('a grid %s px wide has %s', (width, columns) => {
    expect(columnCount(width)).toBe(columns);
  });
});

describe('rows and height', () => {
  test.each([
    [0, 3, 0, 0],
    [1, 3, 1, 270],
    [3, 3, 1, 270],
    [4, 3, 2, 556],
    [5000, 4, 1250, 1250 * 286 - 16],
    [5000, 3, 1667, 1667 * 286 - 16],
    [100_000, 1, 100_000, 100_000 * 286 - 16],
  ])('%s items in %s columns: %s rows, %s px', (items, columns, rows, height) => {
    expect(rowCount(items, columns)).toBe(rows);
    expect(gridHeight(rows)).toBe(height);
  });
});

describe('rows in view', () => {
  // Rows stand every 286 px and are 270 px high; the view's top is measured from the grid's top.
  test.each([
    ['an empty list', 0, 716, 0, 3, 0, 0],
    ['one row at the top', 0, 716, 1, 3, 0, 1],
    ['the top of a long list', 0, 716, 1250, 3, 0, 6],
    ['the grid starting below the view top', -400, 716, 1250, 3, 0, 5],
    ['the grid farther below the view than the margin', -2000, 716, 1250, 3, 0, 0],
    ['a view starting in a gap shows the next row first', 280, 100, 1250, 0, 1, 2],
    ['a view ending a pixel into a row shows it', 0, 287, 1250, 0, 0, 2],
    ['a view ending on a gap leaves the next row out', 0, 286, 1250, 0, 0, 1],
    ['the middle', 286 * 600 + 50, 716, 1250, 3, 597, 606],
    ['the end', 1250 * 286 - 16 - 716, 716, 1250, 3, 1244, 1250],
    ['past the end, after a shrink', 1250 * 286 * 2, 716, 1250, 3, 1250, 1250],
    ['a view of no height', 286 * 10, 0, 1250, 2, 8, 12],
    ['a scroll offset that is not a number', Number.NaN, 716, 1250, 3, 0, 6],
    ['100,000 rows near the end', 286 * 99_990, 716, 100_000, 3, 99_987, 99_996],
  ])('%s', (_name, viewTop, viewHeight, rows, margin, first, end) => {
    expect(rowsInView(viewTop, viewHeight, rows, margin)).toEqual({ first, end });
  });

  test('scrolling through a list in steps of any size leaves no row in view undrawn', () => {
    const rows = 40;
    for (const [step, height] of [[1, 716], [7, 640], [97, 1000], [286, 286], [715, 1]]) {
      for (let top = -1200; top < rows * 286 + 300; top += step!) {
        const { first, end } = rowsInView(top, height!, rows, 0);
        for (let row = 0; row < rows; row++) {
          const shown = row * 286 < top + height! && row * 286 + 270 > top;
          if (shown) expect(row >= first && row < end, `row ${row} at ${top}`).toBe(true);
        }
      }
    }
  });
});

describe('cards to draw', () => {
  test.each([
    ['the rows of the range', { first: 1, end: 3 }, 3, 20, [], [3, 4, 5, 6, 7, 8]],
    ['a short last row', { first: 5, end: 7 }, 3, 20, [], [15, 16, 17, 18, 19]],
    ['the first card kept above', { first: 4, end: 5 }, 3, 20, [0], [0, 12, 13, 14]],
    ['a kept card below, in order', { first: 0, end: 1 }, 3, 20, [17, 0], [0, 1, 2, 17]],
    ['kept cards inside the range are not doubled', { first: 0, end: 2 }, 3, 20, [0, 4, 4], [0, 1, 2, 3, 4, 5]],
    ['kept indexes outside the list are ignored', { first: 0, end: 1 }, 3, 2, [-1, 2, 7, 0.5], [0, 1]],
    ['an empty list', { first: 0, end: 0 }, 3, 0, [0], []],
  ])('%s', (_name, range, columns, items, kept, cells) => {
    expect(cellsToDraw(range, columns, items, kept)).toEqual(cells);
  });

  test.each([
    [0, 3, { top: 0, left: '0px', width: 'calc((100% - 32px) / 3)' }],
    [4, 3, { top: 286, left: 'calc((100% + 16px) * 1 / 3)', width: 'calc((100% - 32px) / 3)' }],
    [11, 4, { top: 572, left: 'calc((100% + 16px) * 3 / 4)', width: 'calc((100% - 48px) / 4)' }],
    [7, 1, { top: 2002, left: '0px', width: '100%' }],
  ])('card %s of %s columns stands at %o', (index, columns, box) => {
    expect(cellBox(index, columns)).toEqual(box);
  });

  test('keys by id, with the position for repeated and missing ids', () => {
    const entries = [{ id: 'a' }, { id: 'b' }, { id: 'a' }, {}, { id: 7 }, { id: 'c' }];
    expect(cellKeys(entries, [0, 1, 2, 3, 4, 5])).toEqual(['id:a', 'id:b', 'at:2', 'at:3', 'at:4', 'id:c']);
    // Only the drawn cards need distinct keys.
    expect(cellKeys(entries, [2, 5])).toEqual(['id:a', 'id:c']);
  });
});
