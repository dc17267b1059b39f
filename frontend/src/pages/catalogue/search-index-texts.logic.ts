// The index's two texts of own forms, one of the forms with a Cyrillic letter and one of the forms
// without, each form after a separator, and the table of their words of 4 or more characters.
// Forms are written as bytes straight from the normal form's bytes, so that no form is ever made
// as a string of its own; each text becomes one string when every item is written.
import * as bytes from './search-index-bytes.logic';
import * as forms from './search-forms.logic';

// What the loops over items and characters use, as local names: under the test runner's module
// transform (which the benchmark runs under too) every imported name is read through a getter.
const { FIRST_ENCODED_CYRILLIC, KINDS, LAST_ENCODED_CYRILLIC, NO_CYRILLIC, SEPARATOR_CODE, SIGNATURE_OF_CODE, SPACE_CODE } = bytes;

/** The forms of one alphabet, each after a separator, with one more separator at the end. */
export interface FormsText {
  readonly text: string;
  /** Where each item's forms begin; the last entry is the closing separator. */
  readonly starts: Int32Array;
  /** How often each character occurs, counted by the first search that needs it. */
  characterCounts: Int32Array | null;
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

// The character codes of each letter's Latin text, by its place from "а". "й" never reaches a
// normal form.
const LATIN_CODES: readonly (readonly number[])[] = forms.LATIN_FOR_CYRILLIC.map((latin) =>
  [...latin].map((letter) => letter.charCodeAt(0)),
);
// The longest Latin text of one letter ("sch").
const LONGEST_LATIN = 3;

const ASCII = new TextDecoder();
const NO_BYTES = new Uint8Array(0);

/** The words of one text as it is written: start, group (length and kind) and signature of each. */
export class WordList {
  values = new Int32Array(3 * 1024);
  size = 0;

  push(start: number, group: number, signature: number): void {
    if (this.size + 3 > this.values.length) {
      const grown = new Int32Array(2 * this.values.length);
      grown.set(this.values);
      this.values = grown;
    }
    const values = this.values;
    values[this.size] = start;
    values[this.size + 1] = group;
    values[this.size + 2] = signature;
    this.size += 3;
  }
}

export class FormsTextBuilder {
  private bytes: Uint8Array;
  private length = 0;
  private readonly starts: Int32Array;
  readonly words = new WordList();

  constructor(count: number) {
    this.starts = new Int32Array(count + 1);
    this.bytes = new Uint8Array(Math.max(1024, 48 * count));
  }

  private room(needed: number): Uint8Array {
    if (this.length + needed > this.bytes.length) {
      const grown = new Uint8Array(2 * (this.length + needed));
      grown.set(this.bytes.subarray(0, this.length));
      this.bytes = grown;
    }
    return this.bytes;
  }

  beginItem(item: number): void {
    this.starts[item] = this.length;
  }

  /** Adds the normal form in `bytes.normal` and its words, and its compact form when it has more than one word. */
  add(): void {
    const { normal } = bytes;
    const buffer = this.room(normal.length + normal.compactLength + 2);
    // Forms are a few bytes long: a loop beats set() on a subarray made for it.
    let used = this.length;
    buffer[used++] = SEPARATOR_CODE;
    const formStart = used;
    const form = normal.bytes;
    for (let at = 0; at < normal.length; at++) buffer[used++] = form[at]!;
    const { words, wordValues } = normal;
    for (let at = 0; at < wordValues; at += 3) this.words.push(formStart + words[at]!, words[at + 1]!, words[at + 2]!);
    if (normal.compactLength < normal.length) {
      buffer[used++] = SEPARATOR_CODE;
      if (normal.compactLength >= 4) this.words.push(used, normal.compactLength * KINDS + normal.kind, normal.signature);
      const compactForm = normal.compact;
      for (let at = 0; at < normal.compactLength; at++) buffer[used++] = compactForm[at]!;
    }
    this.length = used;
  }

  /**
   * Adds the normal form of the transliteration of the normal form in `bytes.normal`, and its
   * compact form when it has more than one word, with their words (none of them Cyrillic);
   * nothing when it is empty. A dropped "ъ" or "ь" can leave a space at an end or two together,
   * so a space is written only between two written letters.
   */
  addTransliterated(): void {
    const { normal } = bytes;
    const source = normal.bytes;
    const buffer = this.room(2 * LONGEST_LATIN * normal.length + 2);
    const words = this.words;
    const from = this.length;
    let used = from + 1;
    let space = false;
    let spaces = 0;
    let wordStart = used;
    let wordSignature = 0;
    let signature = 0;
    buffer[from] = SEPARATOR_CODE;
    for (let at = 0; at < normal.length; at++) {
      const code = source[at]!;
      if (code === SPACE_CODE) {
        space = used > from + 1;
        continue;
      }
      const latin = code >= FIRST_ENCODED_CYRILLIC && code <= LAST_ENCODED_CYRILLIC ? LATIN_CODES[code - FIRST_ENCODED_CYRILLIC]! : null;
      if (latin !== null && latin.length === 0) continue;
      if (space) {
        if (used - wordStart >= 4) words.push(wordStart, (used - wordStart) * KINDS + NO_CYRILLIC, wordSignature);
        signature |= wordSignature;
        buffer[used++] = SPACE_CODE;
        wordStart = used;
        wordSignature = 0;
        spaces += 1;
        space = false;
      }
      if (latin === null) {
        buffer[used++] = code;
        wordSignature |= SIGNATURE_OF_CODE[code]!;
      } else {
        for (let letter = 0; letter < latin.length; letter++) {
          buffer[used++] = latin[letter]!;
          wordSignature |= SIGNATURE_OF_CODE[latin[letter]!]!;
        }
      }
    }
    if (used === from + 1) return;
    if (used - wordStart >= 4) words.push(wordStart, (used - wordStart) * KINDS + NO_CYRILLIC, wordSignature);
    signature |= wordSignature;
    if (spaces > 0) {
      const end = used;
      buffer[used++] = SEPARATOR_CODE;
      const compactLength = end - from - 1 - spaces;
      if (compactLength >= 4) words.push(used, compactLength * KINDS + NO_CYRILLIC, signature);
      for (let at = from + 1; at < end; at++) if (buffer[at] !== SPACE_CODE) buffer[used++] = buffer[at]!;
    }
    this.length = used;
  }

  /** The text of every form written; the builder keeps only its words after this. */
  seal(count: number): FormsText {
    this.starts[count] = this.length;
    this.room(1)[this.length++] = SEPARATOR_CODE;
    const text = ASCII.decode(this.bytes.subarray(0, this.length));
    this.bytes = NO_BYTES;
    return { text, starts: this.starts, characterCounts: null };
  }
}

/** The word table of both texts' words: the Cyrillic text's first, each text's in its order. */
export function makeWordTable(cyrillic: WordList, latin: WordList): WordTable {
  const lists = [cyrillic, latin];
  const counts: number[] = [];
  for (const { values, size } of lists) {
    for (let at = 1; at < size; at += 3) {
      const group = values[at]!;
      while (counts.length <= group) counts.push(0);
      counts[group]! += 1;
    }
  }
  const longest = counts.length === 0 ? 0 : Math.floor((counts.length - 1) / KINDS);
  const groups = (longest + 1) * KINDS;
  const groupStarts = new Int32Array(groups + 1);
  for (let group = 0; group < groups; group++) groupStarts[group + 1] = groupStarts[group]! + (counts[group] ?? 0);
  const count = groupStarts[groups]!;
  const next = groupStarts.slice(0, groups);
  const inLatin = new Uint8Array(count);
  const starts = new Int32Array(count);
  const signatures = new Int32Array(count);
  lists.forEach(({ values, size }, which) => {
    for (let at = 0; at < size; at += 3) {
      const place = next[values[at + 1]!]!++;
      inLatin[place] = which;
      starts[place] = values[at]!;
      signatures[place] = values[at + 2]!;
    }
  });
  return { inLatin, starts, signatures, groupStarts, longest };
}
