// The search index of one catalogue list, made once per list and used by every keystroke.
//
// An item's forms are its own forms (those of its title, id and aliases) and the forms of the
// synonym groups that its texts match. A score is the best over pairs of forms, so the score of
// the union is the better of the two parts: the group forms are scored once per query, and the
// item keeps only a bit per group. The own forms are laid out for the query side as
//  - two long texts, one of the forms with a Cyrillic letter and one of the forms without, each
//    form after a separator, which one native substring search per query form runs through;
//  - a table of where each word of 4 or more characters lies in those texts, by length and
//    alphabet, which the near-match rules run through instead of through every item's forms
//  (see search-index-texts.logic.ts).
//
// The index is made in slices that stop after a time budget, so that the page can yield between
// them, or at once when a search needs it before the slices are through. An index answers only
// for the list as it was read: every search checks that the list still holds the same items with
// the same title, id and aliases, and makes a new index when not.
import * as bytes from './search-index-bytes.logic';
import { FormsTextBuilder, makeWordTable, type FormsText, type WordTable } from './search-index-texts.logic';

// What the loop over items uses, as local names: under the test runner's module transform (which
// the benchmark runs under too) every imported name is read through a getter.
const { groupMaskOfNormal, NO_CYRILLIC, normal, normaliseText } = bytes;

// The search reads title, id and aliases as texts; a number counts by its decimal form, any other
// value is left out, so that a malformed item cannot break the search.
function searchableText(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}

interface Record {
  title?: unknown;
  id?: unknown;
  aliases?: unknown;
}

const NO_KEYS: Record = {};

function recordOf(item: unknown): Record {
  return typeof item === 'object' && item !== null ? (item as Record) : NO_KEYS;
}

// How many items a slice makes between two looks at the clock.
const ITEMS_PER_CLOCK = 16;

type Clock = () => number;
const performanceClock: Clock = () => performance.now();

export class ListIndex {
  readonly count: number;
  readonly groupMasks: Uint16Array;
  /** Every group bit that some item has. */
  groupsPresent = 0;

  // What each item was read as, to tell whether the list is still the same.
  private readonly items: unknown[];
  private readonly titles: unknown[];
  private readonly ids: unknown[];
  private readonly aliases: unknown[];
  private readonly aliasElements: (readonly unknown[] | null)[];

  private formsMade = 0;
  private cyrillicBuilder: FormsTextBuilder | null;
  private latinBuilder: FormsTextBuilder | null;
  private texts: { cyrillic: FormsText; latin: FormsText } | null = null;
  private words: WordTable | null = null;
  private steps: (() => void)[] | null = null;

  constructor(private readonly list: readonly unknown[]) {
    const count = list.length;
    this.count = count;
    this.groupMasks = new Uint16Array(count);
    this.items = new Array<unknown>(count);
    this.titles = new Array<unknown>(count);
    this.ids = new Array<unknown>(count);
    this.aliases = new Array<unknown>(count);
    this.aliasElements = new Array<readonly unknown[] | null>(count);
    this.cyrillicBuilder = new FormsTextBuilder(count);
    this.latinBuilder = new FormsTextBuilder(count);
  }

  get done(): boolean {
    return this.words !== null;
  }

  /** How many items have their forms made. */
  get itemsMade(): number {
    return this.formsMade;
  }

  /** Whether the list holds the same items as when they were read, with the same searched keys. */
  describes(list: readonly unknown[]): boolean {
    if (list !== this.list || list.length !== this.count) return false;
    for (let index = 0; index < this.formsMade; index++) {
      const item = list[index];
      if (item !== this.items[index]) return false;
      const record = recordOf(item);
      if (!Object.is(record.title, this.titles[index]) || !Object.is(record.id, this.ids[index])) return false;
      const aliases = record.aliases;
      if (!Object.is(aliases, this.aliases[index])) return false;
      const elements = this.aliasElements[index];
      if (elements) {
        const current = aliases as readonly unknown[];
        if (current.length !== elements.length) return false;
        for (let at = 0; at < elements.length; at++) if (!Object.is(current[at], elements[at])) return false;
      }
    }
    return true;
  }

  private makeForms(index: number): void {
    const item = this.list[index];
    const record = recordOf(item);
    const { title, id, aliases } = record;
    const elements = Array.isArray(aliases) ? [...(aliases as unknown[])] : null;
    this.items[index] = item;
    this.titles[index] = title;
    this.ids[index] = id;
    this.aliases[index] = aliases;
    this.aliasElements[index] = elements;

    const cyrillic = this.cyrillicBuilder!;
    const latin = this.latinBuilder!;
    cyrillic.beginItem(index);
    latin.beginItem(index);
    let mask = this.addText(title, cyrillic, latin) | this.addText(id, cyrillic, latin);
    if (elements) for (const alias of elements) mask |= this.addText(alias, cyrillic, latin);
    this.groupMasks[index] = mask;
    this.groupsPresent |= mask;
  }

  /** Adds the forms of one searched value; answers the groups it matches. */
  private addText(value: unknown, cyrillic: FormsTextBuilder, latin: FormsTextBuilder): number {
    const text = searchableText(value);
    if (text === null) return 0;
    normaliseText(text);
    if (normal.length === 0) return 0;
    if (normal.kind !== NO_CYRILLIC) {
      cyrillic.add();
      latin.addTransliterated();
    } else {
      latin.add();
    }
    return groupMaskOfNormal();
  }

  // What is left once every item's forms are made, in steps of a few milliseconds each.
  private finishingSteps(): (() => void)[] {
    let cyrillic: FormsText | null = null;
    return [
      () => (cyrillic = this.cyrillicBuilder!.seal(this.count)),
      () => {
        this.texts = { cyrillic: cyrillic!, latin: this.latinBuilder!.seal(this.count) };
      },
      () => {
        this.words = makeWordTable(this.cyrillicBuilder!.words, this.latinBuilder!.words);
        this.cyrillicBuilder = null;
        this.latinBuilder = null;
      },
    ];
  }

  /** Makes the forms of the items up to `stop`. */
  private formsUpTo(stop: number): void {
    for (let index = this.formsMade; index < stop; index++) this.makeForms(index);
    this.formsMade = stop;
  }

  private formsThrough(): void {
    this.formsUpTo(this.count);
  }

  /**
   * Makes the index further until it is done or the budget is spent; answers whether it is done.
   * The clock is looked at every few items, so a slice overruns its budget by a few items at most;
   * a finishing step starts a slice or runs in its first half.
   */
  buildSlice(budgetMs: number, clock: Clock = performanceClock): boolean {
    const begun = clock();
    // Every slice makes something, however small its budget.
    let worked = false;
    while (this.formsMade < this.count) {
      this.formsUpTo(Math.min(this.count, this.formsMade + ITEMS_PER_CLOCK));
      worked = true;
      if (clock() - begun >= budgetMs) return false;
    }
    const steps = (this.steps ??= this.finishingSteps());
    while (steps.length > 0) {
      if (worked && clock() - begun > budgetMs / 2) return false;
      steps.shift()!();
      worked = true;
    }
    return true;
  }

  /** The two texts of own forms, made at once if the slices have not got that far. */
  formsTexts(): { cyrillic: FormsText; latin: FormsText } {
    if (this.texts === null) {
      this.formsThrough();
      const steps = (this.steps ??= this.finishingSteps());
      while (this.texts === null) steps.shift()!();
    }
    return this.texts;
  }

  /** The word table, made at once if the slices have not got that far. */
  wordTable(): WordTable {
    if (this.words === null) {
      this.formsThrough();
      const steps = (this.steps ??= this.finishingSteps());
      while (steps.length > 0) steps.shift()!();
    }
    return this.words!;
  }
}

// The page searches one list at a time, so the index of the last list asked for is the one kept.
// Nothing else holds an index: a list that nobody holds any longer dies young, where an index kept
// as a WeakMap value beside it (holding the list and its items) would carry both through every
// minor collection until a full one.
let kept: ListIndex | null = null;

/** The index for the list as it is now: the one kept for it while it still describes it, else a new one (nothing made yet). */
export function indexFor(list: readonly unknown[]): ListIndex {
  if (kept !== null && kept.describes(list)) return kept;
  kept = new ListIndex(list);
  return kept;
}

/** Whether the index is still the one kept; a replaced index need not be made further. */
export function isKept(index: ListIndex): boolean {
  return kept === index;
}
