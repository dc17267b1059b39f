// The search index of one catalogue list, made once per list and used by every keystroke.
//
// An item's forms are its own forms (those of its title, id and aliases) and the forms of the
// synonym groups that its texts match. A score is the best over pairs of forms, so the score of
// the union is the better of the two parts: the group forms are scored once per query, and the
// item keeps only a bit per group. The own forms are laid out for the query side as
//  - two long texts, one of the forms with a Cyrillic letter and one of the forms without, each
//    form after a separator, which one native substring search per query form runs through;
//  - a table of where each word of 4 or more characters lies in those texts, by length and
//    alphabet, which the near-match rules run through instead of through every item's forms.
//
// The index is made in slices that stop after a time budget, so that the page can yield between
// them, or at once when a search needs it before the slices are through. An index answers only
// for the list as it was read: every search checks that the list still holds the same items with
// the same title, id and aliases, and makes a new index when not.
import * as forms from './search-forms.logic';

// What the loops over items and characters use, as local names: under the test runner's module
// transform (which the benchmark runs under too) every imported name is read through a getter.
const { groupMaskOf, hasCyrillic, LATIN_FOR_CYRILLIC, normaliseSearchText, signatureBit } = forms;

export const SEPARATOR_CODE = 1;
const SPACE_CODE = 0x20;

// The index keeps the letters "а" to "я" (U+0430 to U+044F) as U+00E0 to U+00FF, so that both of
// its texts are strings of one byte a character: half the memory and a faster substring search.
// Every text looked for in the index is moved the same way (encodeForm).
const CYRILLIC_SHIFT = 0x0430 - 0x00e0;
const FIRST_ENCODED_CYRILLIC = 0xe0;
const CYRILLIC_LETTERS = /[\u0430-\u044f]/g;
const shifted = (letter: string): string => String.fromCharCode(letter.charCodeAt(0) - CYRILLIC_SHIFT);

export function encodeForm(form: string): string {
  return form.replace(CYRILLIC_LETTERS, shifted);
}

// Decodes the one-byte buffers: the index's characters (ASCII and U+00E0 to U+00FF) are the same
// in the decoder's table.
const LATIN_1 = new TextDecoder('latin1');

/** The forms of one alphabet, each after a separator, with one more separator at the end. */
export interface FormsText {
  readonly text: string;
  /** Where each item's forms begin; the last entry is the closing separator. */
  readonly starts: Int32Array;
}

/**
 * A word's alphabets: one with Cyrillic letters only and one without any are more than 3 edits
 * apart (every character differs, and both have 4 or more), so they are never a near match.
 */
export const CYRILLIC_ONLY = 0;
export const MIXED = 1;
export const NO_CYRILLIC = 2;
const KINDS = 3;

/** The kind of a word, as it is or as the index keeps it. */
export function wordKind(word: string): number {
  let cyrillic = false;
  let other = false;
  for (let at = 0; at < word.length; at++) {
    if (word.charCodeAt(at) >= FIRST_ENCODED_CYRILLIC) cyrillic = true;
    else other = true;
  }
  return cyrillic ? (other ? MIXED : CYRILLIC_ONLY) : NO_CYRILLIC;
}

/**
 * Every word of 4 or more characters of every own form (no shorter word is anybody's near match),
 * as where it lies in the two texts, ordered by length and then by kind. An own form's compact
 * form is one of its forms' words.
 */
export interface WordTable {
  /** Which text holds each word: 0 the Cyrillic one, 1 the Latin one. */
  readonly inLatin: Uint8Array;
  readonly starts: Int32Array;
  readonly signatures: Int32Array;
  /** The words of length l and kind k are those from groupStarts[3l + k] up to groupStarts[3l + k + 1]. */
  readonly groupStarts: Int32Array;
  readonly longest: number;
}

/** Where the words of this length and these kinds (a range of them) begin and end in the table. */
export function wordGroup(table: WordTable, length: number, firstKind: number, lastKind: number): [number, number] {
  return [table.groupStarts[length * KINDS + firstKind]!, table.groupStarts[length * KINDS + lastKind + 1]!];
}

/** Calls `visit` with the start, length and kind of every word of 4 or more characters of the text. */
function forEachLongWord(text: string, visit: (start: number, length: number, kind: number) => void): void {
  let start = 0;
  let cyrillic = false;
  let other = false;
  for (let at = 0; at < text.length; at++) {
    const code = text.charCodeAt(at);
    if (code !== SEPARATOR_CODE && code !== SPACE_CODE) {
      if (code >= FIRST_ENCODED_CYRILLIC) cyrillic = true;
      else other = true;
      continue;
    }
    if (at - start >= 4) visit(start, at - start, cyrillic ? (other ? MIXED : CYRILLIC_ONLY) : NO_CYRILLIC);
    start = at + 1;
    cyrillic = false;
    other = false;
  }
}

// Passes over the texts, counting and then placing, so that every array is made once at its size;
// each pass is one step of the slices.
class WordTableBuilder {
  // Words by group (length and kind), grown as longer words come.
  private readonly counts: number[] = [];
  private table: Omit<WordTable, 'longest'> | null = null;
  private next: Int32Array | null = null;

  count(text: string): void {
    const counts = this.counts;
    forEachLongWord(text, (_start, length, kind) => {
      const group = length * KINDS + kind;
      while (counts.length <= group) counts.push(0);
      counts[group]! += 1;
    });
  }

  private get longest(): number {
    return this.counts.length === 0 ? 0 : Math.floor((this.counts.length - 1) / KINDS);
  }

  place(text: string, which: number): void {
    if (this.table === null) {
      const groups = (this.longest + 1) * KINDS;
      const groupStarts = new Int32Array(groups + 1);
      for (let group = 0; group < groups; group++) groupStarts[group + 1] = groupStarts[group]! + (this.counts[group] ?? 0);
      const count = groupStarts[groups]!;
      this.next = groupStarts.slice(0, groups);
      this.table = { inLatin: new Uint8Array(count), starts: new Int32Array(count), signatures: new Int32Array(count), groupStarts };
    }
    const { inLatin, starts, signatures } = this.table;
    const next = this.next!;
    forEachLongWord(text, (start, length, kind) => {
      const at = next[length * KINDS + kind]!++;
      inLatin[at] = which;
      starts[at] = start;
      let signature = 0;
      for (let index = start; index < start + length; index++) signature |= signatureBit(text.charCodeAt(index));
      signatures[at] = signature;
    });
  }

  result(): WordTable {
    return { ...this.table!, longest: this.longest };
  }
}

/** The item whose forms hold this place of the text. */
export function itemAt(forms: FormsText, place: number): number {
  const starts = forms.starts;
  let low = 0;
  let high = starts.length - 2;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle]! <= place) low = middle;
    else high = middle - 1;
  }
  return low;
}

// The character codes of each letter's Latin text, by its place from "а".
const LATIN_CODES: readonly (readonly number[])[] = LATIN_FOR_CYRILLIC.map((latin) => [...latin].map((letter) => letter.charCodeAt(0)));
const FIRST_CYRILLIC = 0x0430;

/**
 * Writes forms straight into a buffer of character codes, turned into a string every few thousand
 * characters, so that the compact and transliterated forms are never made as strings of their own.
 */
class FormsTextBuilder {
  private buffer = new Uint8Array(1 << 14);
  private used = 0;
  private readonly pieces: string[] = [];
  private length = 0;
  private readonly starts: Int32Array;

  constructor(count: number) {
    this.starts = new Int32Array(count + 1);
  }

  beginItem(item: number): void {
    this.starts[item] = this.length;
  }

  private room(needed: number): void {
    if (this.used + needed <= this.buffer.length) return;
    this.flush();
    if (needed > this.buffer.length) this.buffer = new Uint8Array(needed);
  }

  private flush(): void {
    if (this.used === 0) return;
    this.pieces.push(LATIN_1.decode(this.buffer.subarray(0, this.used)));
    this.used = 0;
  }

  /** Adds the normal form; with `compact`, its compact form as well. The buffer holds room for both. */
  add(normal: string, compact: boolean): void {
    this.room(2 * normal.length + 2);
    const buffer = this.buffer;
    let used = this.used;
    const from = used;
    buffer[used++] = SEPARATOR_CODE;
    for (let at = 0; at < normal.length; at++) {
      const code = normal.charCodeAt(at);
      buffer[used++] = code >= 0x0430 ? code - CYRILLIC_SHIFT : code;
    }
    if (compact) {
      const end = used;
      buffer[used++] = SEPARATOR_CODE;
      for (let at = from + 1; at < end; at++) if (buffer[at] !== SPACE_CODE) buffer[used++] = buffer[at]!;
    }
    this.length += used - this.used;
    this.used = used;
  }

  /**
   * Adds the normal form of the normal form's transliteration, and its compact form when it has
   * more than one word; nothing when it is empty. A dropped "ъ" or "ь" can leave a space at an end
   * or two together, so a space is written only between two written letters.
   */
  addTransliterated(normal: string): void {
    this.room(8 * normal.length + 2);
    const buffer = this.buffer;
    const from = this.used;
    let used = from + 1;
    let space = false;
    let spaces = 0;
    buffer[from] = SEPARATOR_CODE;
    for (let at = 0; at < normal.length; at++) {
      const code = normal.charCodeAt(at);
      if (code === SPACE_CODE) {
        space = used > from + 1;
        continue;
      }
      const offset = code - FIRST_CYRILLIC;
      const latin = offset >= 0 && offset < LATIN_CODES.length ? LATIN_CODES[offset]! : null;
      if (latin !== null && latin.length === 0) continue;
      if (space) {
        buffer[used++] = SPACE_CODE;
        spaces += 1;
        space = false;
      }
      if (latin === null) buffer[used++] = code;
      else for (const letter of latin) buffer[used++] = letter;
    }
    if (used === from + 1) return;
    if (spaces > 0) {
      const end = used;
      buffer[used++] = SEPARATOR_CODE;
      for (let at = from + 1; at < end; at++) if (buffer[at] !== SPACE_CODE) buffer[used++] = buffer[at]!;
    }
    this.length += used - from;
    this.used = used;
  }

  seal(count: number): FormsText {
    this.starts[count] = this.length;
    this.room(1);
    this.buffer[this.used++] = SEPARATOR_CODE;
    this.flush();
    return { text: this.pieces.join(''), starts: this.starts };
  }
}

// The search reads title, id and aliases as texts; a number counts by its decimal form, any other
// value is left out, so that a malformed item cannot break the search.
function addSearchable(normals: string[], value: unknown): void {
  if (typeof value === 'string') normals.push(normaliseSearchText(value));
  else if (typeof value === 'number' && Number.isFinite(value)) normals.push(normaliseSearchText(String(value)));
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

    const normals: string[] = [];
    addSearchable(normals, title);
    addSearchable(normals, id);
    if (elements) for (const alias of elements) addSearchable(normals, alias);

    const cyrillic = this.cyrillicBuilder!;
    const latin = this.latinBuilder!;
    cyrillic.beginItem(index);
    latin.beginItem(index);
    for (const normal of normals) {
      if (normal === '') continue;
      const cyrillicForm = hasCyrillic(normal);
      (cyrillicForm ? cyrillic : latin).add(normal, normal.includes(' '));
      if (cyrillicForm) latin.addTransliterated(normal);
    }
    const mask = groupMaskOf(normals);
    this.groupMasks[index] = mask;
    this.groupsPresent |= mask;
  }

  // What is left once every item's forms are made, in steps of a few milliseconds each.
  private finishingSteps(): (() => void)[] {
    let cyrillic: FormsText | null = null;
    const words = new WordTableBuilder();
    return [
      () => (cyrillic = this.cyrillicBuilder!.seal(this.count)),
      () => {
        this.texts = { cyrillic: cyrillic!, latin: this.latinBuilder!.seal(this.count) };
        this.cyrillicBuilder = null;
        this.latinBuilder = null;
      },
      () => words.count(this.texts!.cyrillic.text),
      () => words.count(this.texts!.latin.text),
      () => words.place(this.texts!.cyrillic.text, 0),
      () => words.place(this.texts!.latin.text, 1),
      () => (this.words = words.result()),
    ];
  }

  private formsThrough(): void {
    for (let index = this.formsMade; index < this.count; index++) this.makeForms(index);
    this.formsMade = this.count;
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
      const stop = Math.min(this.count, this.formsMade + ITEMS_PER_CLOCK);
      for (let index = this.formsMade; index < stop; index++) this.makeForms(index);
      this.formsMade = stop;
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

// Kept beside each list and dropped with it.
const indexes = new WeakMap<readonly unknown[], ListIndex>();

/** The index for the list as it is now: the one kept for it while it still describes it, else a new one (nothing made yet). */
export function indexFor(list: readonly unknown[]): ListIndex {
  const kept = indexes.get(list);
  if (kept && kept.describes(list)) return kept;
  const index = new ListIndex(list);
  indexes.set(list, index);
  return index;
}

/** Whether the index is still the one kept for its list; a replaced index need not be made further. */
export function isKept(list: readonly unknown[], index: ListIndex): boolean {
  return indexes.get(list) === index;
}
