// The forms that the catalogue search compares: normal, compact and transliterated forms of a
// text, the synonym groups (static data; which of them a text matches is search-groups.logic.ts),
// and the edit distance with its near-match test.

export const synonymGroups: readonly (readonly string[])[] = [
  ['альфа банк', 'альфабанк', 'alfa bank', 'alfabank', 'alpha bank'],
  ['промсвязьбанк', 'пром связь банк', 'псб', 'psb', 'promsvyazbank', 'promsviazbank'],
  ['газпромбанк', 'газпром банк', 'гпб', 'gpb', 'gazprombank'],
  ['т банк', 'тбанк', 'тинькофф', 't bank', 'tbank', 'tinkoff'],
  ['сбербанк', 'сбер банк', 'сбер', 'sberbank', 'sber'],
  ['сбер инвестиции', 'сберинвестиции', 'сбер инвест', 'sber invest', 'sber investments'],
  ['втб', 'vtb', 'внешторгбанк'],
  ['россельхозбанк', 'россельхоз банк', 'рсхб', 'rshb', 'rosselkhozbank'],
  ['райффайзенбанк', 'райффайзен банк', 'райф', 'raiffeisenbank', 'raiffeisen'],
  ['московский кредитный банк', 'мкб', 'mkb', 'credit bank of moscow'],
  ['совкомбанк', 'совком банк', 'халва', 'sovcombank'],
  ['почта банк', 'почтабанк', 'pochtabank', 'post bank'],
  ['озон банк', 'озонбанк', 'ozon bank', 'ozonbank'],
];

// Latin text for each letter from U+0430 "а" to U+044F "я"; "й" never reaches it in a normal form.
export const LATIN_FOR_CYRILLIC: readonly string[] = [
  'a', 'b', 'v', 'g', 'd', 'e', 'zh', 'z', 'i', 'й', 'k', 'l', 'm', 'n', 'o', 'p',
  'r', 's', 't', 'u', 'f', 'h', 'ts', 'ch', 'sh', 'sch', '', 'y', '', 'e', 'yu', 'ya',
];
const FIRST_CYRILLIC = 0x0430;

const COMBINING_MARKS = /[\u0300-\u036f]/g;
// ASCII and the Cyrillic letters А to я other than Й and й are left as they are by NFKD, so such a
// text (nearly every catalogue text) skips the decomposition.
const UNCHANGED_BY_NFKD = /^[\x00-\x7f\u0410-\u0418\u041a-\u0438\u043a-\u044f]*$/;
const NOT_SEARCHABLE = /[^a-z\u0430-\u044f0-9]+/g;
const HAS_CYRILLIC = /[\u0430-\u044f]/;
const WHITE_SPACE = /\s+/g;
const SPACE_RUNS = / {2,}/g;

// A lower-cased text that is already a normal form, as most catalogue texts are.
const ALREADY_NORMAL = /^[a-z\u0430-\u044f0-9]+(?: [a-z\u0430-\u044f0-9]+)*$/;

export function normaliseSearchText(text: string): string {
  const decomposed = UNCHANGED_BY_NFKD.test(text) ? text : text.normalize('NFKD').replace(COMBINING_MARKS, '');
  // Russian has no special casing rules, so the plain Unicode lower-casing is the Russian one.
  const lower = decomposed.toLowerCase();
  return ALREADY_NORMAL.test(lower) ? lower : lower.replace(NOT_SEARCHABLE, ' ').trim();
}

export function transliterate(normal: string): string {
  let latin = '';
  for (let index = 0; index < normal.length; index++) {
    const offset = normal.charCodeAt(index) - FIRST_CYRILLIC;
    latin += offset >= 0 && offset < LATIN_FOR_CYRILLIC.length ? LATIN_FOR_CYRILLIC[offset] : normal[index];
  }
  return latin;
}

export function compactText(text: string): string {
  return text.replace(WHITE_SPACE, '');
}

// The normal form of a transliterated normal form. It holds only a-z, digits and spaces, so
// normalising comes down to mending the spaces that a dropped "ъ" or "ь" can leave.
function normaliseLatin(latin: string): string {
  return latin.includes('  ') || latin.startsWith(' ') || latin.endsWith(' ')
    ? latin.replace(SPACE_RUNS, ' ').trim()
    : latin;
}

// One search form with what the rules read of it, the letterSignatures of its compact form and
// words too, since the near-match rules test many pairs of the same forms. A form without a space
// is its own compact form and its only word.
export interface PreparedForm {
  text: string;
  compact: string;
  words: readonly string[];
  signature: number;
  wordSignatures: readonly number[];
}

export function prepareForm(text: string): PreparedForm {
  if (!text.includes(' ')) {
    const signature = letterSignature(text);
    return { text, compact: text, words: [text], signature, wordSignatures: [signature] };
  }
  const words = text.split(' ');
  const wordSignatures = words.map(letterSignature);
  return { text, compact: words.join(''), words, signature: wordSignatures.reduce((all, one) => all | one, 0), wordSignatures };
}

export function hasCyrillic(normal: string): boolean {
  return HAS_CYRILLIC.test(normal);
}

// The forms of one text already in normal form. A repeated form would only repeat a pair's
// score, so the lists used for scoring skip the cheap repeats and allow the rest.
export function addNormalForms(forms: PreparedForm[], normal: string): void {
  if (normal === '') return;
  const form = prepareForm(normal);
  forms.push(form);
  if (form.words.length > 1) forms.push(prepareForm(form.compact));
  if (!HAS_CYRILLIC.test(normal)) return; // its transliteration is itself
  const latin = normaliseLatin(transliterate(normal));
  if (latin === '') return;
  const latinForm = prepareForm(latin);
  forms.push(latinForm);
  if (latinForm.words.length > 1) forms.push(prepareForm(latinForm.compact));
}

/** The compact form of every variant, by group. */
export const variantCompacts: readonly (readonly string[])[] = synonymGroups.map((variants) =>
  variants.map((variant) => compactText(normaliseSearchText(variant))),
);

export function editDistance(a: string, b: string): number {
  if (a.length < b.length) [a, b] = [b, a];
  let previous = Array.from({ length: b.length + 1 }, (_, index) => index);
  let current = new Array<number>(b.length + 1);
  for (let i = 1; i <= a.length; i++) {
    current[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const replace = previous[j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1);
      current[j] = Math.min(replace, previous[j]! + 1, current[j - 1]! + 1);
    }
    [previous, current] = [current, previous];
  }
  return previous[b.length]!;
}

// Two rows of the distance table, reused by every call; they carry nothing from one call to the
// next and only save allocations.
let rowA = new Int32Array(64);
let rowB = new Int32Array(64);

// For each character code a normal form can hold, the places in the first text that hold it, one
// bit each; all clear between calls.
const PLACES_OF_CODE = new Int32Array(0x0460);
// The longest first text whose places fit the bits of a number.
const LONGEST_BIT_TEXT = 32;

// Whether the edit distance of `a` and the `width` characters of `b` from `start` is at most
// `limit`. A common beginning and end cost no edit, so they are set aside first: near words are
// mostly the same word again, or differ in one place. Same answer as
// editDistance(a, b.slice(start, start + width)) <= limit.
export function withinDistance(a: string, b: string, start: number, width: number, limit: number): boolean {
  if (Math.abs(a.length - width) > limit) return false;
  let from = 0;
  const shorter = a.length < width ? a.length : width;
  while (from < shorter && a.charCodeAt(from) === b.charCodeAt(start + from)) from++;
  let endA = a.length;
  let endB = width;
  while (endA > from && endB > from && a.charCodeAt(endA - 1) === b.charCodeAt(start + endB - 1)) {
    endA--;
    endB--;
  }
  const lengthA = endA - from;
  const lengthB = endB - from;
  // With one side used up, the rest of the other is all insertions.
  if (lengthA === 0 || lengthB === 0) return lengthA + lengthB <= limit;
  if (lengthA === 1 && lengthB === 1) return limit >= 1;
  return lengthA <= LONGEST_BIT_TEXT
    ? distanceByBits(a, from, lengthA, b, start + from, lengthB, limit)
    : distanceByTable(a, from, lengthA, b, start + from, lengthB, limit);
}

// The distance table of a[fromA, fromA + lengthA) and b[fromB, fromB + lengthB) a column at a
// time, each column's steps up and down kept as bits (Myers' method, as Hyyrö gives it for the
// distance of two whole texts); stops once the rest of b cannot bring it within the limit.
function distanceByBits(a: string, fromA: number, lengthA: number, b: string, fromB: number, lengthB: number, limit: number): boolean {
  const places = PLACES_OF_CODE;
  let fits = true;
  for (let at = 0; at < lengthA; at++) {
    const code = a.charCodeAt(fromA + at);
    if (code < places.length) places[code]! |= 1 << at;
    else fits = false;
  }
  let within = false;
  if (fits) {
    const last = 1 << (lengthA - 1);
    let up = last | (last - 1);
    let down = 0;
    let distance = lengthA;
    within = true;
    for (let at = 0; at < lengthB; at++) {
      const code = b.charCodeAt(fromB + at);
      const equal = code < places.length ? places[code]! : 0;
      const diagonal = (((equal & up) + up) ^ up) | equal | down;
      const right = down | ~(diagonal | up);
      const left = up & diagonal;
      if (right & last) distance++;
      else if (left & last) distance--;
      // Each character of b still to come lowers the distance by one at most.
      if (distance - (lengthB - 1 - at) > limit) {
        within = false;
        break;
      }
      const shifted = (right << 1) | 1;
      down = shifted & diagonal;
      up = (left << 1) | ~(shifted | diagonal);
    }
    within &&= distance <= limit;
  }
  for (let at = 0; at < lengthA; at++) {
    const code = a.charCodeAt(fromA + at);
    if (code < places.length) places[code] = 0;
  }
  return fits ? within : distanceByTable(a, fromA, lengthA, b, fromB, lengthB, limit);
}

// The distance table row by row, only the diagonal band that can stay within the limit, stopping
// once a whole row exceeds it.
function distanceByTable(a: string, fromA: number, lengthA: number, b: string, fromB: number, lengthB: number, limit: number): boolean {
  if (rowA.length < lengthB + 2) {
    rowA = new Int32Array(lengthB + 2);
    rowB = new Int32Array(lengthB + 2);
  }
  let previous = rowA;
  let current = rowB;
  const over = limit + 1;
  for (let j = 0; j <= lengthB; j++) previous[j] = j <= limit ? j : over;
  for (let i = 1; i <= lengthA; i++) {
    const low = Math.max(1, i - limit);
    const high = Math.min(lengthB, i + limit);
    current[0] = i <= limit ? i : over;
    if (low > 1) current[low - 1] = over;
    let rowMinimum = current[0]!;
    const letter = a.charCodeAt(fromA + i - 1);
    for (let j = low; j <= high; j++) {
      let value = previous[j - 1]! + (letter === b.charCodeAt(fromB + j - 1) ? 0 : 1);
      const deletion = previous[j]! + 1;
      if (deletion < value) value = deletion;
      const insertion = current[j - 1]! + 1;
      if (insertion < value) value = insertion;
      if (value > over) value = over;
      current[j] = value;
      if (value < rowMinimum) rowMinimum = value;
    }
    // The next row reads one cell past this band; outside the band counts as too far.
    if (high < lengthB) current[high + 1] = over;
    if (rowMinimum > limit) return false;
    [previous, current] = [current, previous];
  }
  return previous[lengthB]! <= limit;
}

/**
 * The set of letters and digits of a text, folded into 32 bits (Latin and Cyrillic letters share
 * bits, digits share the rest). Used only to rule pairs out: a letter of one text whose bit the
 * other lacks is missing from it, and each such letter costs at least one edit.
 */
export function letterSignature(text: string): number {
  let signature = 0;
  for (let index = 0; index < text.length; index++) signature |= signatureBit(text.charCodeAt(index));
  return signature;
}

/**
 * The bit of letterSignature for one character of a form, or of a form whose letters "а" to "я"
 * are moved to U+0041 to U+0060 (as the search index keeps them: no form holds those characters
 * otherwise); none for a space.
 */
export function signatureBit(code: number): number {
  if (code >= 0x0430) return 1 << ((code - 0x0430) & 31);
  if (code >= 0x61) return 1 << (code - 0x61);
  if (code >= 0x41) return 1 << (code - 0x41);
  if (code >= 0x30) return 1 << (26 + ((code - 0x30) % 6));
  return 0;
}

function bitCount(bits: number): number {
  let value = bits - ((bits >>> 1) & 0x55555555);
  value = (value & 0x33333333) + ((value >>> 2) & 0x33333333);
  return (((value + (value >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}

/** The edits that a near match of compact forms of these lengths allows; 0 when they can be no near match. */
export function nearAllowance(lengthA: number, lengthB: number): number {
  if (lengthA < 4 || lengthB < 4) return 0;
  const longer = lengthA > lengthB ? lengthA : lengthB;
  const allowance = longer >= 12 ? 3 : longer >= 8 ? 2 : 1;
  return Math.abs(lengthA - lengthB) > allowance ? 0 : allowance;
}

/** Whether texts with these letterSignatures can be within `allowance` edits of each other. */
export function signaturesAllow(signatureA: number, signatureB: number, allowance: number): boolean {
  return bitCount(signatureA & ~signatureB) <= allowance && bitCount(signatureB & ~signatureA) <= allowance;
}

/** nearMatchOfCompacts of two texts whose letterSignatures are known. */
export function nearMatchOfSigned(a: string, signatureA: number, b: string, signatureB: number): boolean {
  const allowance = nearAllowance(a.length, b.length);
  return allowance > 0 && signaturesAllow(signatureA, signatureB, allowance) && withinDistance(a, b, 0, b.length, allowance);
}

export function nearMatchOfCompacts(a: string, b: string): boolean {
  return nearMatchOfSigned(a, letterSignature(a), b, letterSignature(b));
}

export function isNearMatch(a: string, b: string): boolean {
  return nearMatchOfCompacts(compactText(a), compactText(b));
}
