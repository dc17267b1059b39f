// Catalogue search: forgives case, punctuation, accents, Cyrillic versus Latin letters, small
// typing errors, word order and the alternative names of Russian banks. The result depends only on
// the list and the query. To answer within one frame, the forms of a list's items are made once
// into an index kept for the last list searched (see search-index.logic.ts), which the page makes
// in slices as soon as the list arrives; a search that finds it unfinished finishes it first.
import { normaliseSearchText, prepareForm } from './search-forms.logic';
import { indexFor, isKept } from './search-index.logic';
import { scoreList } from './search-query.logic';
import { SCORES, scorePrepared } from './search-rules.logic';

export { compactText, editDistance, isNearMatch, normaliseSearchText, synonymGroups, transliterate } from './search-forms.logic';
export { expandSearchForms } from './search-groups.logic';

export interface CatalogueItem {
  id?: unknown;
  title?: unknown;
  aliases?: unknown;
  [key: string]: unknown;
}

export function scoreForms(queryForms: Iterable<string>, itemForms: Iterable<string>): number {
  return scorePrepared([...queryForms].map(prepareForm), [...itemForms].map(prepareForm));
}

// Few distinct scores: one pass per score keeps list order within a score without sorting.
const ORDER = [...SCORES];

/**
 * The items to show for a query: the list itself when the query has no searchable character,
 * else the items that score above 0, best first, ties in list order.
 */
export function searchCatalogue<T extends CatalogueItem>(items: readonly T[], query: string): readonly T[] {
  const normal = normaliseSearchText(query);
  if (normal === '') return items;
  const scores = scoreList(indexFor(items), normal);
  const found: T[] = [];
  for (const score of ORDER) {
    for (let index = 0; index < scores.length; index++) if (scores[index] === score) found.push(items[index]!);
  }
  return found;
}

/** Runs `slice` with a time budget in ms, at a time when the page can spare it. */
export type SliceScheduler = (slice: (budgetMs: number) => void) => void;

// Half a frame, so that the browser's own work still fits into the frame.
export const SLICE_BUDGET_MS = 8;

interface IdleDeadline {
  timeRemaining(): number;
}
type IdleScheduling = (run: (deadline: IdleDeadline) => void, options: { timeout: number }) => number;

/** Idle callbacks where the browser has them (WebKitGTK may not), else a task after the pending ones. */
export const browserScheduler: SliceScheduler = (slice) => {
  const idle = (globalThis as { requestIdleCallback?: IdleScheduling }).requestIdleCallback;
  if (typeof idle === 'function') {
    idle((deadline) => slice(Math.max(1, Math.min(SLICE_BUDGET_MS, deadline.timeRemaining()))), { timeout: 50 });
  } else {
    setTimeout(() => slice(SLICE_BUDGET_MS), 0);
  }
};

/**
 * Makes the list's search index ahead of the first keystroke, a slice at a time; a search answers
 * the same without it. Answers a function that stops the slices still to come.
 */
export function prepareSearchIndex(items: readonly CatalogueItem[], schedule: SliceScheduler = browserScheduler): () => void {
  const index = indexFor(items);
  let stopped = false;
  const slice = (budgetMs: number): void => {
    if (stopped || !isKept(index)) return;
    if (!index.buildSlice(budgetMs)) schedule(slice);
  };
  if (!index.done) schedule(slice);
  return () => {
    stopped = true;
  };
}
