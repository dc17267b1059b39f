// The search index's one-byte alphabet, and the normal form of a text written straight into it.
//
// A normal form holds only "a" to "z", "а" to "я", digits and single spaces. The index keeps "а"
// to "я" as U+0041 to U+0060 (characters no normal form holds), so that its texts are plain ASCII:
// a string of one byte a character, which a native substring search runs through fast and which
// TextDecoder makes from bytes at once. Every text looked for in the index is moved the same way
// (encodeForm).
import * as forms from './search-forms.logic';

const { normaliseSearchText, signatureBit } = forms;

export const SEPARATOR_CODE = 1;
export const SPACE_CODE = 0x20;
export const FIRST_ENCODED_CYRILLIC = 0x41;
export const LAST_ENCODED_CYRILLIC = 0x60;
const CYRILLIC_SHIFT = 0x0430 - FIRST_ENCODED_CYRILLIC;

const CYRILLIC_LETTERS = /[\u0430-\u044f]/g;
const shifted = (letter: string): string => String.fromCharCode(letter.charCodeAt(0) - CYRILLIC_SHIFT);

export function encodeForm(form: string): string {
  return form.replace(CYRILLIC_LETTERS, shifted);
}

const isEncodedCyrillic = (code: number): boolean => code >= FIRST_ENCODED_CYRILLIC && code <= LAST_ENCODED_CYRILLIC;

/** letterSignature's bit of each character an index text holds. */
export const SIGNATURE_OF_CODE = Int32Array.from({ length: 0x80 }, (_, code) => signatureBit(code));

// Each character of ASCII and of the Cyrillic block U+0400 to U+045F by itself: its byte in a
// normal form, NOT_SEARCHABLE where the normal form has a space in its place, or ELSEWHERE where
// the text must take the full normalisation. Those blocks hold no combining mark and no letter
// whose case depends on its neighbours, so normalising their characters one at a time is
// normalising the text; every other character sends its text the full way.
const NOT_SEARCHABLE = 0;
const ELSEWHERE = 0xff;
const TABLE_END = 0x460;
const SEARCHABLE = /^[a-z\u0430-\u044f0-9]$/;
const COMBINING_MARKS = /[\u0300-\u036f]/g;
const NORMAL_BYTE = Uint8Array.from({ length: TABLE_END }, (_, code) => {
  if (code >= 0x80 && code < 0x400) return ELSEWHERE;
  const letter = String.fromCharCode(code).normalize('NFKD').replace(COMBINING_MARKS, '').toLowerCase();
  if (letter.length !== 1) return ELSEWHERE;
  return SEARCHABLE.test(letter) ? encodeForm(letter).charCodeAt(0) : NOT_SEARCHABLE;
});

/**
 * A word's alphabets: one with Cyrillic letters only and one without any are more than 3 edits
 * apart (every character differs, and both have 4 or more), so they are never a near match.
 */
export const CYRILLIC_ONLY = 0;
export const MIXED = 1;
export const NO_CYRILLIC = 2;
export const KINDS = 3;

const kindOf = (cyrillic: boolean, other: boolean): number => (cyrillic ? (other ? MIXED : CYRILLIC_ONLY) : NO_CYRILLIC);

/** The kind of a word as the index keeps it. */
export function wordKind(word: string): number {
  let cyrillic = false;
  let other = false;
  for (let at = 0; at < word.length; at++) {
    if (isEncodedCyrillic(word.charCodeAt(at))) cyrillic = true;
    else other = true;
  }
  return kindOf(cyrillic, other);
}

/**
 * The normal form of the last text given to normaliseText, in the index's alphabet, with its
 * compact form and what the index reads of it. Shared by every call: read it before the next.
 */
export const normal = {
  bytes: new Uint8Array(256),
  length: 0,
  compact: new Uint8Array(256),
  compactLength: 0,
  /** The kind of the compact form: whether the form has Cyrillic letters, and whether other characters. */
  kind: NO_CYRILLIC,
  /** letterSignature of the form. */
  signature: 0,
  /** Each word of 4 or more characters as its start, its length and kind (3 length + kind) and its signature. */
  words: new Int32Array(3 * 64),
  wordValues: 0,
};

function room(length: number): void {
  if (normal.bytes.length >= length) return;
  normal.bytes = new Uint8Array(2 * length);
  normal.compact = new Uint8Array(2 * length);
  normal.words = new Int32Array(3 * length);
}

// The same as normaliseSearchText, but for texts of the table's characters only; false for any other.
function normaliseByTable(text: string): boolean {
  room(text.length);
  const bytes = normal.bytes;
  let length = 0;
  let space = false;
  for (let at = 0; at < text.length; at++) {
    const code = text.charCodeAt(at);
    const byte = code < TABLE_END ? NORMAL_BYTE[code]! : ELSEWHERE;
    if (byte === ELSEWHERE) return false;
    if (byte === NOT_SEARCHABLE) {
      space = length > 0;
      continue;
    }
    if (space) {
      bytes[length++] = SPACE_CODE;
      space = false;
    }
    bytes[length++] = byte;
  }
  normal.length = length;
  return true;
}

function encodeNormal(form: string): void {
  room(form.length);
  const bytes = normal.bytes;
  for (let at = 0; at < form.length; at++) {
    const code = form.charCodeAt(at);
    bytes[at] = code >= 0x0430 ? code - CYRILLIC_SHIFT : code;
  }
  normal.length = form.length;
}

// Reads the compact form, the alphabets, the signature and the long words off the normal form.
function describeNormal(): void {
  const { bytes, compact, length, words } = normal;
  let compactLength = 0;
  let signature = 0;
  let anyCyrillic = false;
  let anyOther = false;
  let wordValues = 0;
  let start = 0;
  let wordSignature = 0;
  let cyrillic = false;
  let other = false;
  for (let at = 0; at <= length; at++) {
    const byte = at < length ? bytes[at]! : SPACE_CODE;
    if (byte !== SPACE_CODE) {
      compact[compactLength++] = byte;
      wordSignature |= SIGNATURE_OF_CODE[byte]!;
      if (isEncodedCyrillic(byte)) cyrillic = true;
      else other = true;
      continue;
    }
    if (at - start >= 4) {
      words[wordValues++] = start;
      words[wordValues++] = (at - start) * KINDS + kindOf(cyrillic, other);
      words[wordValues++] = wordSignature;
    }
    signature |= wordSignature;
    anyCyrillic ||= cyrillic;
    anyOther ||= other;
    start = at + 1;
    wordSignature = 0;
    cyrillic = false;
    other = false;
  }
  normal.compactLength = compactLength;
  normal.signature = signature;
  normal.kind = kindOf(anyCyrillic, anyOther);
  normal.wordValues = wordValues;
}

/** Puts the normal form of the text into `normal`, as normaliseSearchText makes it. */
export function normaliseText(text: string): void {
  if (!normaliseByTable(text)) encodeNormal(normaliseSearchText(text));
  describeNormal();
}

// A variant of 4 or more characters matches a text whose compact form holds it; a shorter one only
// a compact form that is exactly it. The short ones go by a number made of their bytes.
const longVariants: { bytes: Uint8Array; signature: number; group: number }[] = [];
const SHORT_VARIANT_GROUPS = new Map<number, number>();
const shortKey = (bytes: ArrayLike<number>, length: number): number => {
  let key = length;
  for (let at = 0; at < length; at++) key = key * 256 + bytes[at]!;
  return key;
};
forms.variantCompacts.forEach((compacts, group) => {
  for (const compact of new Set(compacts)) {
    const bytes = Uint8Array.from(encodeForm(compact), (letter) => letter.charCodeAt(0));
    if (bytes.length < 4) {
      const key = shortKey(bytes, bytes.length);
      SHORT_VARIANT_GROUPS.set(key, (SHORT_VARIANT_GROUPS.get(key) ?? 0) | (1 << group));
    } else {
      longVariants.push({ bytes, signature: forms.letterSignature(compact), group: 1 << group });
    }
  }
});
// Laid out flat, shortest first, for the loop that every searched text goes through.
longVariants.sort((a, b) => a.bytes.length - b.bytes.length);
const LONG_VARIANT_BYTES = longVariants.map((variant) => variant.bytes);
const LONG_VARIANT_SIGNATURES = Int32Array.from(longVariants, (variant) => variant.signature);
const LONG_VARIANT_GROUPS = Int32Array.from(longVariants, (variant) => variant.group);

function holds(text: Uint8Array, length: number, part: Uint8Array): boolean {
  const last = length - part.length;
  const first = part[0]!;
  for (let from = 0; from <= last; from++) {
    if (text[from] !== first) continue;
    let at = 1;
    while (at < part.length && text[from + at] === part[at]) at++;
    if (at === part.length) return true;
  }
  return false;
}

/** groupMaskOf of the form in `normal`. */
export function groupMaskOfNormal(): number {
  const { compact, compactLength, signature } = normal;
  if (compactLength < 4) return SHORT_VARIANT_GROUPS.get(shortKey(compact, compactLength)) ?? 0;
  let mask = 0;
  for (let variant = 0; variant < LONG_VARIANT_SIGNATURES.length; variant++) {
    const bytes = LONG_VARIANT_BYTES[variant]!;
    if (bytes.length > compactLength) break;
    // A variant with a letter the form lacks cannot lie inside it.
    if ((LONG_VARIANT_SIGNATURES[variant]! & ~signature) !== 0) continue;
    const group = LONG_VARIANT_GROUPS[variant]!;
    if ((mask & group) === 0 && holds(compact, compactLength, bytes)) mask |= group;
  }
  return mask;
}
