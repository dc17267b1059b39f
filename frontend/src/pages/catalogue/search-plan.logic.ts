// The query side of the fast catalogue search. An item's words and compact forms are numbered
// tokens, shared by every item that has them; one query is turned into tests whose answer for a
// token is worked out once per call and kept in flat arrays indexed by the token's number. Every
// answer is stamped with its call, so no call reads what an earlier call worked out.
import { collectForms, letterSignature, nearMatchOfSigned, type PreparedForm } from './search-forms.logic';

export const EXACT = 1000;
export const PREFIX = 850;
export const INSIDE = 700;
export const WORD_PREFIXES = 650;
export const NEAR = 450;
export const NEAR_WORDS = 300;

// No form holds this character (forms hold only letters, digits and spaces), so a query form
// found in the joined text lies within one item form, and with the separator before it (and
// after it) it begins (and is) that form.
export const SEPARATOR = '\u0001';

/** What the plan reads of one item. */
export interface ItemTokens {
  /** The item's distinct forms, each between separators. */
  readonly joined: string;
  /** letterSignature of all forms: a query form with a letter outside it is in none of them. */
  readonly signature: number;
  /** The token of each form's compact form. */
  readonly compacts: readonly number[];
  /** For each form, its number of distinct words and then their tokens. */
  readonly words: readonly number[];
  /** The token numbering these were made under. */
  readonly epoch: number;
}

// The table only shares tokens between items; when it grows past this, a new numbering starts
// and items made under the old one are made again when next searched.
const TOKEN_LIMIT = 250_000;

let epoch = 1;
let ids = new Map<string, number>();
let texts: string[] = [];
let signatures = new Int32Array(4096);
// Per token: the call that last answered each test, and the answer.
let prefixCall = new Int32Array(4096);
let prefixMask = new Int32Array(4096);
let nearWordCall = new Int32Array(4096);
let nearWordMask = new Int32Array(4096);
let nearCompactCall = new Int32Array(4096);
let nearCompact = new Uint8Array(4096);

function grown<T extends Int32Array | Uint8Array>(array: T, size: number): T {
  const next = new (array.constructor as new (length: number) => T)(size);
  next.set(array);
  return next;
}

export function tokenEpoch(): number {
  return epoch;
}

export function tokenId(text: string): number {
  const known = ids.get(text);
  if (known !== undefined) return known;
  const id = texts.length;
  texts.push(text);
  ids.set(text, id);
  if (id >= signatures.length) {
    const size = signatures.length * 2;
    signatures = grown(signatures, size);
    prefixCall = grown(prefixCall, size);
    prefixMask = grown(prefixMask, size);
    nearWordCall = grown(nearWordCall, size);
    nearWordMask = grown(nearWordMask, size);
    nearCompactCall = grown(nearCompactCall, size);
    nearCompact = grown(nearCompact, size);
  }
  signatures[id] = letterSignature(text);
  return id;
}

let lastCall = 0;

// Starts a new numbering between calls only, never while items of a call are being scored.
function beginCall(): number {
  if (texts.length >= TOKEN_LIMIT) {
    epoch += 1;
    ids = new Map();
    texts = [];
    prefixCall.fill(0);
    nearWordCall.fill(0);
    nearCompactCall.fill(0);
    lastCall = 0;
  }
  lastCall += 1;
  return lastCall;
}

// Bit masks stand for sets of query words; past this many words the plan does not apply and the
// caller tests pairs one by one. Thirty bits keep every mask a small integer for the engine.
const MASK_BITS = 30;

function bitOf(list: string[], text: string): number {
  let index = list.indexOf(text);
  if (index < 0) index = list.push(text) - 1;
  return 1 << index;
}

// A near match allows at most 3 edits and never more than the lengths permit, so for each token
// length only some query texts are worth testing; lengths past this share one list.
const LONGEST_LENGTH = 48;

function allowanceFor(longer: number): number {
  return longer >= 12 ? 3 : longer >= 8 ? 2 : 1;
}

/** For each token length, the indexes of the texts whose length leaves a near match possible. */
function candidatesByLength(texts: readonly string[]): number[][] {
  return Array.from({ length: LONGEST_LENGTH + 1 }, (_, length) =>
    texts.flatMap((text, index) => {
      if (length < 4 || text.length < 4) return [];
      const longer = Math.max(length, text.length);
      // The last list stands for every longer token too, so it keeps the long texts.
      const fits = length === LONGEST_LENGTH ? text.length >= length - 3 : Math.abs(length - text.length) <= allowanceFor(longer);
      return fits ? [index] : [];
    }),
  );
}

function covers(mask: number, needs: readonly number[]): boolean {
  for (const need of needs) if ((mask & need) === need) return true;
  return false;
}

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

/**
 * One query as tests over an item's joined forms (rules 1 to 3: equal, prefix, inside) and over
 * its words and compact forms (rules 4 to 6: word beginnings, near match, near words).
 */
export class QueryPlan {
  readonly forms: PreparedForm[];
  /** False when the query has too many words for the masks; score then answers -1. */
  readonly applies: boolean;
  private readonly call: number;
  private readonly inside: string[];
  private readonly insideSignatures: number[];
  private readonly prefix: string[];
  private readonly exact: string[];
  /** Rule 4: the words of multi-word query forms, and each such form's set of them. */
  private readonly prefixWords: string[] = [];
  private readonly prefixNeeds: number[] = [];
  /** Rule 5: the query's compact forms long enough for a near match. */
  private readonly nearCompacts: string[];
  private readonly nearCompactSignatures: number[];
  private readonly nearCompactsByLength: number[][];
  /** Rule 6: the words of query forms whose words are all long enough, and each form's set. */
  private readonly nearWords: string[] = [];
  private readonly nearWordSignatures: number[];
  private readonly nearWordsByLength: number[][];
  private readonly nearNeeds: number[] = [];

  constructor(normal: string) {
    this.call = beginCall();
    this.forms = distinctForms(collectForms([normal]));
    this.inside = this.forms.map((form) => form.text);
    this.insideSignatures = this.inside.map(letterSignature);
    this.prefix = this.inside.map((text) => SEPARATOR + text);
    this.exact = this.prefix.map((text) => text + SEPARATOR);
    this.nearCompacts = [...new Set(this.forms.map((form) => form.compact).filter((compact) => compact.length >= 4))];
    this.nearCompactSignatures = this.nearCompacts.map(letterSignature);
    this.nearCompactsByLength = candidatesByLength(this.nearCompacts);
    for (const form of this.forms) {
      if (form.words.length > 1) {
        this.prefixNeeds.push(form.words.reduce((mask, word) => mask | bitOf(this.prefixWords, word), 0));
      }
      // A word shorter than 4 letters is nobody's near match, so such a form never meets rule 6.
      if (form.words.every((word) => word.length >= 4)) {
        this.nearNeeds.push(form.words.reduce((mask, word) => mask | bitOf(this.nearWords, word), 0));
      }
    }
    this.nearWordSignatures = this.nearWords.map(letterSignature);
    this.nearWordsByLength = candidatesByLength(this.nearWords);
    this.applies = this.prefixWords.length <= MASK_BITS && this.nearWords.length <= MASK_BITS;
  }

  private prefixMaskOf(id: number): number {
    if (prefixCall[id] !== this.call) {
      const text = texts[id]!;
      let mask = 0;
      for (let bit = 0; bit < this.prefixWords.length; bit++) if (text.startsWith(this.prefixWords[bit]!)) mask |= 1 << bit;
      prefixCall[id] = this.call;
      prefixMask[id] = mask;
    }
    return prefixMask[id]!;
  }

  private nearWordMaskOf(id: number): number {
    if (nearWordCall[id] !== this.call) {
      const text = texts[id]!;
      let mask = 0;
      if (text.length >= 4) {
        const signature = signatures[id]!;
        for (const bit of this.nearWordsByLength[Math.min(text.length, LONGEST_LENGTH)]!) {
          if (nearMatchOfSigned(this.nearWords[bit]!, this.nearWordSignatures[bit]!, text, signature)) mask |= 1 << bit;
        }
      }
      nearWordCall[id] = this.call;
      nearWordMask[id] = mask;
    }
    return nearWordMask[id]!;
  }

  private isNearCompact(id: number): boolean {
    if (nearCompactCall[id] !== this.call) {
      const text = texts[id]!;
      let near = false;
      if (text.length >= 4) {
        const signature = signatures[id]!;
        for (const index of this.nearCompactsByLength[Math.min(text.length, LONGEST_LENGTH)]!) {
          if (nearMatchOfSigned(this.nearCompacts[index]!, this.nearCompactSignatures[index]!, text, signature)) {
            near = true;
            break;
          }
        }
      }
      nearCompactCall[id] = this.call;
      nearCompact[id] = near ? 1 : 0;
    }
    return nearCompact[id] === 1;
  }

  // Rules 4 to 6 in one pass over the item's forms: a form whose words begin all words of a
  // multi-word query form decides at once; otherwise a near compact form beats near words.
  private wordScore(item: ItemTokens): number {
    const words = item.words;
    const compacts = item.compacts;
    const prefixNeeds = this.prefixNeeds;
    const nearNeeds = this.nearNeeds;
    let near = this.nearCompacts.length === 0 ? 0 : -1;
    let nearWords = nearNeeds.length === 0 ? 0 : -1;
    let index = 0;
    for (let form = 0; index < words.length; form++) {
      const end = index + 1 + words[index]!;
      index += 1;
      if (prefixNeeds.length > 0) {
        let mask = 0;
        for (let at = index; at < end; at++) mask |= this.prefixMaskOf(words[at]!);
        if (mask !== 0 && covers(mask, prefixNeeds)) return WORD_PREFIXES;
      }
      if (near < 0 && this.isNearCompact(compacts[form]!)) near = 1;
      if (near !== 1 && nearWords < 0) {
        let mask = 0;
        for (let at = index; at < end; at++) mask |= this.nearWordMaskOf(words[at]!);
        if (mask !== 0 && covers(mask, nearNeeds)) nearWords = 1;
      }
      index = end;
    }
    if (near === 1) return NEAR;
    return nearWords === 1 ? NEAR_WORDS : 0;
  }

  /** The item's score; -1 when the plan does not apply or the item was made under another numbering. */
  score(item: ItemTokens): number {
    if (!this.applies || item.epoch !== epoch) return -1;
    const joined = item.joined;
    let best = 0;
    for (let index = 0; index < this.inside.length; index++) {
      if ((this.insideSignatures[index]! & ~item.signature) !== 0 || !joined.includes(this.inside[index]!)) continue;
      if (joined.includes(this.exact[index]!)) return EXACT;
      if (best < PREFIX) best = joined.includes(this.prefix[index]!) ? PREFIX : INSIDE;
    }
    return best > 0 ? best : this.wordScore(item);
  }
}
