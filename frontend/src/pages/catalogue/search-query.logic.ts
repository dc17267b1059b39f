// One query scored against a list's index, every rule worked out from where texts lie in the
// index's two texts of own forms (a form begins after a separator, a word after a separator or a
// space), and the synonym groups' forms scored once per group:
//  - rules 1 to 3 (equal, prefix, inside): one substring search per query form, but one for all
//    the forms that hold the longest word of a form of several words, which rule 4 searches for;
//  - rule 4 (word beginnings): the places where the longest word of the query form begins a word,
//    and of their forms those in which each other word begins one;
//  - rule 5 (near match): the words near the query form's compact form that are a whole form,
//    since every own form's compact form is an own form too;
//  - rule 6 (near words): the words near the longest word of the query form, and of their forms
//    those with a word near each other word.
// A query form without Cyrillic letters is looked for (by rules 1 to 4) only among the item forms
// without them: where it lies inside a form with Cyrillic letters, it lies as well inside that
// form's transliteration, which the item has too, and begins that form, or a word of it, wherever
// it began the first. Near words are looked for in both texts, as transliteration changes
// distances.
import * as forms from './search-forms.logic';
import { hasCyrillic, letterSignature, nearAllowance, type PreparedForm } from './search-forms.logic';
import { collectForms, groupForms, groupMaskOf, heldOnlyInGroups } from './search-groups.logic';
import * as indexBytes from './search-index-bytes.logic';
import { CYRILLIC_ONLY, encodeForm, MIXED, NO_CYRILLIC, wordKind } from './search-index-bytes.logic';
import type { ListIndex } from './search-index.logic';
import { itemAt, wordGroup, type FormsText, type WordTable } from './search-index-texts.logic';
import * as rules from './search-rules.logic';
import { scorePrepared } from './search-rules.logic';

// What the inner loops use, as local names: under the test runner's module transform (which the
// benchmark runs under too) every imported name is read through a getter, too slow there.
const { EXACT, INSIDE, NEAR, NEAR_WORDS, PREFIX, WORD_PREFIXES } = rules;
const { SEPARATOR_CODE, SPACE_CODE } = indexBytes;
const { withinDistance } = forms;

export function distinctForms(forms: readonly PreparedForm[]): PreparedForm[] {
  const seen = new Set<string>();
  const distinct: PreparedForm[] = [];
  for (const form of forms) {
    if (seen.has(form.text)) continue;
    seen.add(form.text);
    distinct.push(form);
  }
  return distinct;
}

// The characters of a text counted at every SAMPLE_STEP-th place only: enough to tell a rare
// character from a common one.
const SAMPLE_STEP = 8;

function countsOf(forms: FormsText): Int32Array {
  if (forms.characterCounts === null) {
    const counts = new Int32Array(0x80);
    const text = forms.text;
    for (let at = 0; at < text.length; at += SAMPLE_STEP) counts[text.charCodeAt(at)]! += 1;
    forms.characterCounts = counts;
  }
  return forms.characterCounts;
}

// The native substring search runs fastest for a pattern of up to 6 characters whose first
// character is rare in the text; for 7 or more it takes a slower way. So a pattern is looked for
// by the piece of up to 6 characters that begins with its rarest character, at least 3 long (or
// the whole pattern), and each place found is checked for the whole.
const LONGEST_ANCHOR = 6;
const SHORTEST_ANCHOR = 3;

class Occurrences {
  private readonly anchor: string;
  private readonly offset: number;
  private readonly whole: boolean;

  constructor(
    private readonly text: string,
    private readonly pattern: string,
    counts: Int32Array,
  ) {
    const length = pattern.length;
    const last = length - Math.min(length, SHORTEST_ANCHOR);
    let offset = 0;
    for (let at = 1; at <= last; at++) if (counts[pattern.charCodeAt(at)]! < counts[pattern.charCodeAt(offset)]!) offset = at;
    this.offset = offset;
    this.anchor = pattern.slice(offset, offset + LONGEST_ANCHOR);
    this.whole = this.anchor.length === length;
  }

  /** The first place from `from` on where the pattern begins; -1 for none. */
  next(from: number): number {
    const { text, pattern, anchor, offset } = this;
    for (let at = text.indexOf(anchor, from + offset); at >= 0; at = text.indexOf(anchor, at + 1)) {
      if (this.whole || text.startsWith(pattern, at - offset)) return at - offset;
    }
    return -1;
  }
}

function occurrences(forms: FormsText, pattern: string): Occurrences {
  return new Occurrences(forms.text, pattern, countsOf(forms));
}

/** What rules 1 to 3 give a form of this length found at `begin`: equal, prefix or inside. */
function occurrenceValue(text: string, begin: number, length: number): number {
  if (text.charCodeAt(begin - 1) !== SEPARATOR_CODE) return INSIDE;
  return text.charCodeAt(begin + length) === SEPARATOR_CODE ? EXACT : PREFIX;
}

/** Raises each item's score to what the query form earns by rules 1 to 3 in this text. */
function scoreOccurrences(forms: FormsText, pattern: string, best: Uint16Array): void {
  const { text, starts } = forms;
  const length = pattern.length;
  const found = occurrences(forms, pattern);
  let item = 0;
  let at = found.next(0);
  while (at >= 0) {
    while (starts[item + 1]! <= at) item++;
    const value = occurrenceValue(text, at, length);
    if (value > best[item]!) best[item] = value;
    // An item at the top score has nothing more to gain; another hit cannot start inside this one
    // and still begin a form.
    at = found.next(best[item] === EXACT ? starts[item + 1]! : at + length);
  }
}

/**
 * One pass over a text for the places of one piece, serving rules 1 to 3 for the query forms
 * that hold the piece (`held`, each found `offsets` before a place of it) and rule 4 for the forms
 * of several words whose longest word it is (the other words of each in `otherWords`).
 */
interface Scan {
  piece: string;
  held: string[];
  offsets: number[];
  otherWords: string[][];
}

/**
 * The passes over one text for the query forms looked for in it by rules 1 to 3 (`patterns`, as
 * the index keeps them) and by rule 4 (`wordForms`): the longest word of a form of several words
 * lies inside the form and its compact form, so one pass for it serves them all.
 */
function planScans(patterns: readonly string[], wordForms: readonly PreparedForm[]): Scan[] {
  const scans: Scan[] = [];
  for (const form of wordForms) {
    const [piece, ...others] = encodedWords(form);
    let scan = scans.find((candidate) => candidate.piece === piece);
    if (scan === undefined) scans.push((scan = { piece: piece!, held: [], offsets: [], otherWords: [] }));
    scan.otherWords.push(others);
  }
  const keyed = scans.length;
  for (const pattern of patterns) {
    let scan = scans.slice(0, keyed).find((candidate) => pattern.includes(candidate.piece));
    if (scan === undefined) scans.push((scan = { piece: pattern, held: [], offsets: [], otherWords: [] }));
    scan.held.push(pattern);
    scan.offsets.push(pattern.indexOf(scan.piece));
  }
  return scans;
}

/** Raises each item's score to what the scan's forms earn in this text by rules 1 to 4. */
function runScan(forms: FormsText, scan: Scan, best: Uint16Array): void {
  const { piece, held, offsets, otherWords } = scan;
  if (otherWords.length === 0 && held.length === 1) {
    scoreOccurrences(forms, piece, best);
    return;
  }
  const { text, starts } = forms;
  const found = occurrences(forms, piece);
  let item = 0;
  for (let at = found.next(0); at >= 0; ) {
    while (starts[item + 1]! <= at) item++;
    for (let which = 0; which < held.length; which++) {
      const form = held[which]!;
      const begin = at - offsets[which]!;
      if (form !== piece && (begin < 1 || !text.startsWith(form, begin))) continue;
      const value = occurrenceValue(text, begin, form.length);
      if (value > best[item]!) best[item] = value;
    }
    // Rule 4 where the piece begins a word, for an item that it can still raise.
    if (otherWords.length > 0 && best[item]! < WORD_PREFIXES) {
      const before = text.charCodeAt(at - 1);
      if (before === SEPARATOR_CODE || before === SPACE_CODE) {
        const from = formStart(text, at);
        if (otherWords.some((others) => others.every((word) => beginsWordOf(text, word, from)))) best[item] = WORD_PREFIXES;
      }
    }
    // An item at the top score has nothing more to gain.
    at = found.next(best[item] === EXACT ? starts[item + 1]! : at + 1);
  }
}

/** Rules 1 to 4 for the query forms looked for in this text. */
function scoreText(forms: FormsText, patterns: readonly string[], wordForms: readonly PreparedForm[], best: Uint16Array): void {
  for (const scan of planScans(patterns, wordForms)) runScan(forms, scan, best);
}

function applyGroups(index: ListIndex, query: readonly PreparedForm[], best: Uint16Array): void {
  // Each group present scored once; then only the items of a group that scores.
  const scores = new Uint16Array(16);
  let scoring = 0;
  for (let present = index.groupsPresent; present !== 0; present &= present - 1) {
    const group = 31 - Math.clz32(present & -present);
    scores[group] = scorePrepared(query, groupForms(group));
    if (scores[group] !== 0) scoring |= 1 << group;
  }
  if (scoring === 0) return;
  const masks = index.groupMasks;
  for (let item = 0; item < index.count; item++) {
    let mask = masks[item]! & scoring;
    while (mask !== 0) {
      const score = scores[31 - Math.clz32(mask & -mask)]!;
      mask &= mask - 1;
      if (score > best[item]!) best[item] = score;
    }
  }
}

// For a word of each kind (CYRILLIC_ONLY, MIXED, NO_CYRILLIC in this order), the first and last
// kind of the table's words that may be near it.
const NEAR_KINDS: readonly (readonly [number, number])[] = [
  [CYRILLIC_ONLY, MIXED],
  [CYRILLIC_ONLY, NO_CYRILLIC],
  [MIXED, NO_CYRILLIC],
];

/** The table's words near the text (as the index keeps it), as pairs of place in the table and length. */
function nearWords(table: WordTable, texts: readonly string[], text: string): number[] {
  const found: number[] = [];
  const signature = letterSignature(text);
  const [firstKind, lastKind] = NEAR_KINDS[wordKind(text)]!;
  const { inLatin, starts, signatures } = table;
  // A near match allows at most 3 edits, and no more than the difference of the lengths.
  const longest = Math.min(table.longest, text.length + 3);
  for (let length = Math.max(4, text.length - 3); length <= longest; length++) {
    const allowance = nearAllowance(text.length, length);
    if (allowance === 0) continue;
    const [first, end] = wordGroup(table, length, firstKind, lastKind);
    for (let at = first; at < end; at++) {
      // signaturesAllow, written out for the hottest loop of the search: each side may lack at
      // most `allowance` letters of the other, so clearing that many bits must leave nothing.
      const other = signatures[at]!;
      let missing = signature & ~other;
      let extra = other & ~signature;
      for (let bit = 0; bit < allowance; bit++) {
        missing &= missing - 1;
        extra &= extra - 1;
      }
      if ((missing | extra) !== 0) continue;
      if (withinDistance(text, texts[inLatin[at]!]!, starts[at]!, length, allowance)) found.push(at, length);
    }
  }
  return found;
}

/** Where the form holding this place of the text begins (after its separator). */
function formStart(text: string, at: number): number {
  while (text.charCodeAt(at - 1) !== SEPARATOR_CODE) at--;
  return at;
}

/** Whether the word begins a word of the form that begins at `from`. */
function beginsWordOf(text: string, word: string, from: number): boolean {
  for (let at = from; ; at++) {
    let same = 0;
    while (same < word.length && text.charCodeAt(at + same) === word.charCodeAt(same)) same++;
    if (same === word.length) return true;
    // On to the next word of the form, if any.
    let code = text.charCodeAt(at);
    while (code !== SPACE_CODE && code !== SEPARATOR_CODE) code = text.charCodeAt(++at);
    if (code === SEPARATOR_CODE) return false;
  }
}

/** Whether the word is near a word of the form that begins at `from` (both as the index keeps them). */
function nearWordOf(text: string, word: string, from: number): boolean {
  for (let start = from; ; ) {
    let end = start;
    let code = text.charCodeAt(end);
    while (code !== SPACE_CODE && code !== SEPARATOR_CODE) code = text.charCodeAt(++end);
    const allowance = nearAllowance(word.length, end - start);
    if (allowance > 0 && withinDistance(word, text, start, end - start, allowance)) return true;
    if (code === SEPARATOR_CODE) return false;
    start = end + 1;
  }
}

/** The words of a query form as the index keeps them, each once, longest first. */
function encodedWords(form: PreparedForm): string[] {
  return [...new Set(form.words.map(encodeForm))].sort((a, b) => b.length - a.length);
}

class WordRules {
  private readonly texts: { cyrillic: FormsText; latin: FormsText };
  private table: WordTable | null = null;
  private readonly near = new Map<string, number[]>();

  constructor(
    private readonly index: ListIndex,
    private readonly best: Uint16Array,
  ) {
    this.texts = index.formsTexts();
  }

  private raise(forms: FormsText, at: number, value: number): void {
    const item = itemAt(forms, at);
    if (value > this.best[item]!) this.best[item] = value;
  }

  /** Calls `visit` with the text, start and length of every own word near the text (as the index keeps it). */
  private forEachNearWord(text: string, visit: (forms: FormsText, start: number, length: number) => void): void {
    const table = (this.table ??= this.index.wordTable());
    let found = this.near.get(text);
    if (found === undefined) {
      found = nearWords(table, [this.texts.cyrillic.text, this.texts.latin.text], text);
      this.near.set(text, found);
    }
    for (let at = 0; at < found.length; at += 2) {
      const word = found[at]!;
      visit(table.inLatin[word] ? this.texts.latin : this.texts.cyrillic, table.starts[word]!, found[at + 1]!);
    }
  }

  /**
   * Rule 5: the form's compact form is near a whole own form; and rule 6 for a one-word form,
   * whose compact form is its word: that word is near some own word.
   */
  nearCompact(form: PreparedForm): void {
    const oneWord = form.words.length === 1;
    this.forEachNearWord(encodeForm(form.compact), (forms, start, length) => {
      const text = forms.text;
      const whole = text.charCodeAt(start - 1) === SEPARATOR_CODE && text.charCodeAt(start + length) === SEPARATOR_CODE;
      if (whole) this.raise(forms, start, NEAR);
      else if (oneWord) this.raise(forms, start, NEAR_WORDS);
    });
  }

  /**
   * Rule 6 for a form of several words: each of them is near a word of one own form. The own
   * words near the longest word name the forms to look at; the other words are tried against
   * the words of those.
   */
  nearWordsOfForm(form: PreparedForm): void {
    const [first, ...others] = encodedWords(form);
    const best = this.best;
    this.forEachNearWord(first!, (forms, start) => {
      const item = itemAt(forms, start);
      if (best[item]! >= NEAR_WORDS) return;
      const text = forms.text;
      const from = formStart(text, start);
      if (others.every((word) => nearWordOf(text, word, from))) best[item] = NEAR_WORDS;
    });
  }
}

/** Every item's score for the query's normal form (not empty), in list order. */
export function scoreList(index: ListIndex, normal: string): Uint16Array {
  const groups = groupMaskOf([normal]);
  const query = distinctForms(collectForms([normal], groups));
  const best = new Uint16Array(index.count);
  // Makes every item's forms and group bits, if the slices have not.
  const texts = index.formsTexts();
  applyGroups(index, query, best);
  const cyrillic = query.filter((form) => hasCyrillic(form.text));
  const latin = query.filter((form) => !hasCyrillic(form.text));
  // A form of the query's groups is not looked for among the forms with Cyrillic letters where an
  // own form that holds it is always of an item in the group, which the group's forms, being the
  // query's too, score 1000.
  const cyrillicPatterns = cyrillic.filter((form) => !heldOnlyInGroups(form.text, groups));
  const encoded = (list: readonly PreparedForm[]): string[] => list.map((form) => encodeForm(form.text));
  const several = (list: readonly PreparedForm[]): PreparedForm[] => list.filter((form) => form.words.length > 1);
  scoreText(texts.cyrillic, encoded(cyrillicPatterns), several(cyrillic), best);
  scoreText(texts.latin, encoded(latin), several(latin), best);
  const words = new WordRules(index, best);
  for (const form of query) {
    if (form.compact.length >= 4) words.nearCompact(form);
    // A word shorter than 4 letters is nobody's near match, so such a form never meets rule 6.
    if (form.words.length > 1 && form.words.every((word) => word.length >= 4)) words.nearWordsOfForm(form);
  }
  return best;
}
