// One query scored against a list's index, every rule worked out from where texts lie in the
// index's two texts of own forms (a form begins after a separator, a word after a separator or a
// space), and the synonym groups' forms scored once per group:
//  - rules 1 to 3 (equal, prefix, inside): one substring search per query form;
//  - rule 4 (word beginnings): the places where each word of the query form begins a word, and
//    the forms that hold all of them;
//  - rule 5 (near match): the words near the query form's compact form that are a whole form,
//    since every own form's compact form is an own form too;
//  - rule 6 (near words): the words near each word of the query form, and the forms that hold a
//    near word for all of them.
// A query form without Cyrillic letters is looked for (by rules 1 to 4) only among the item forms
// without them: where it lies inside a form with Cyrillic letters, it lies as well inside that
// form's transliteration, which the item has too, and begins that form, or a word of it, wherever
// it began the first. Near words are looked for in both texts, as transliteration changes
// distances.
import * as forms from './search-forms.logic';
import { hasCyrillic, letterSignature, nearAllowance, type PreparedForm } from './search-forms.logic';
import { collectForms, groupForms } from './search-groups.logic';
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
const SEPARATOR = String.fromCharCode(SEPARATOR_CODE);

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

/** Raises each item's score to what the query form earns by rules 1 to 3 in this text. */
function scoreOccurrences(forms: FormsText, pattern: string, best: Uint16Array): void {
  const { text, starts } = forms;
  const length = pattern.length;
  let item = 0;
  let at = text.indexOf(pattern);
  while (at >= 0) {
    while (starts[item + 1]! <= at) item++;
    let value = INSIDE;
    if (text.charCodeAt(at - 1) === SEPARATOR_CODE) value = text.charCodeAt(at + length) === SEPARATOR_CODE ? EXACT : PREFIX;
    if (value > best[item]!) best[item] = value;
    // An item at the top score has nothing more to gain; another hit cannot start inside this one
    // and still begin a form.
    at = text.indexOf(pattern, best[item] === EXACT ? starts[item + 1]! : at + length);
  }
}

function applyGroups(index: ListIndex, query: readonly PreparedForm[], best: Uint16Array): void {
  if (index.groupsPresent === 0) return;
  const groupScores = new Map<number, number>();
  const scoreOfGroup = (group: number): number => {
    let score = groupScores.get(group);
    if (score === undefined) {
      score = scorePrepared(query, groupForms(group));
      groupScores.set(group, score);
    }
    return score;
  };
  const masks = index.groupMasks;
  for (let item = 0; item < index.count; item++) {
    let mask = masks[item]!;
    while (mask !== 0) {
      const bit = 31 - Math.clz32(mask & -mask);
      mask &= mask - 1;
      const score = scoreOfGroup(bit);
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

type PlaceVisitor = (forms: FormsText, at: number) => void;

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

  /**
   * Raises to `value` every item with an own form that holds, for each of the words, a place that
   * `placesOf` names for it.
   */
  private formsHoldingAll(words: readonly string[], placesOf: (word: string, visit: PlaceVisitor) => void, value: number): void {
    const { cyrillic } = this.texts;
    const latinFrom = cyrillic.text.length;
    // The forms that hold the words so far, by the place of their separator (the Latin text's
    // after the Cyrillic one's), with how many words they hold. Longest word first: a long word
    // is usually the rarest, and only forms that hold the first one are ever kept.
    const levels = new Map<number, number>();
    const distinct = [...new Set(words)].sort((a, b) => b.length - a.length);
    for (let level = 0; level < distinct.length; level++) {
      if (level > 0 && levels.size === 0) return;
      placesOf(distinct[level]!, (forms, at) => {
        const form = forms.text.lastIndexOf(SEPARATOR, at) + (forms === cyrillic ? 0 : latinFrom);
        if (level > 0) {
          if (levels.get(form) === level) levels.set(form, level + 1);
        } else if (this.best[itemAt(forms, at)]! < value) {
          levels.set(form, 1);
        }
      });
    }
    for (const [form, level] of levels) {
      if (level !== distinct.length) continue;
      if (form < latinFrom) this.raise(cyrillic, form, value);
      else this.raise(this.texts.latin, form - latinFrom, value);
    }
  }

  /** Rule 4: each word of the form begins a word of one own form. */
  wordBeginnings(form: PreparedForm): void {
    const forms = hasCyrillic(form.text) ? this.texts.cyrillic : this.texts.latin;
    const text = forms.text;
    this.formsHoldingAll(
      form.words.map(encodeForm),
      (word, visit) => {
        for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
          const before = text.charCodeAt(at - 1);
          if (before === SEPARATOR_CODE || before === SPACE_CODE) visit(forms, at);
        }
      },
      WORD_PREFIXES,
    );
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

  /** Rule 6 for a form of several words: each of them is near a word of one own form. */
  nearWordsOfForm(form: PreparedForm): void {
    this.formsHoldingAll(form.words.map(encodeForm), (word, visit) => this.forEachNearWord(word, visit), NEAR_WORDS);
  }
}

/** Every item's score for the query's normal form (not empty), in list order. */
export function scoreList(index: ListIndex, normal: string): Uint16Array {
  const query = distinctForms(collectForms([normal]));
  const best = new Uint16Array(index.count);
  const texts = index.formsTexts();
  for (const form of query) scoreOccurrences(hasCyrillic(form.text) ? texts.cyrillic : texts.latin, encodeForm(form.text), best);
  applyGroups(index, query, best);
  const words = new WordRules(index, best);
  for (const form of query) {
    if (form.words.length > 1) words.wordBeginnings(form);
    if (form.compact.length >= 4) words.nearCompact(form);
    // A word shorter than 4 letters is nobody's near match, so such a form never meets rule 6.
    if (form.words.length > 1 && form.words.every((word) => word.length >= 4)) words.nearWordsOfForm(form);
  }
  return best;
}
