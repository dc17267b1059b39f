// The six rules that score a pair of one query form and one item form, and the best score of
// two lists of forms tested pair by pair.
import { nearMatchOfSigned, type PreparedForm } from './search-forms.logic';

export const EXACT = 1000;
export const PREFIX = 850;
export const INSIDE = 700;
export const WORD_PREFIXES = 650;
export const NEAR = 450;
export const NEAR_WORDS = 300;

/** Every score an item can have above 0, highest first. */
export const SCORES = [EXACT, PREFIX, INSIDE, WORD_PREFIXES, NEAR, NEAR_WORDS] as const;

function everyWordBegins(query: readonly string[], item: readonly string[]): boolean {
  return query.every((word) => item.some((candidate) => candidate.startsWith(word)));
}

function everyWordNear(query: PreparedForm, item: PreparedForm): boolean {
  const { words, wordSignatures } = query;
  for (let at = 0; at < words.length; at++) {
    const word = words[at]!;
    const signature = wordSignatures[at]!;
    let near = false;
    for (let other = 0; other < item.words.length && !near; other++) {
      near = nearMatchOfSigned(word, signature, item.words[other]!, item.wordSignatures[other]!);
    }
    if (!near) return false;
  }
  return true;
}

// A form that lies inside another, or whose words begin its words, has none of its letters missing
// from it: a test of two signatures that rules most pairs out before any text is read.
const lettersWithin = (inner: PreparedForm, outer: PreparedForm): boolean => (inner.signature & ~outer.signature) === 0;

// For one pair the first rule that holds is also the highest that holds, since the rules fall in
// value; so the score of two lists is the best value of any rule holding for any pair. That lets
// the cheap rules run over all pairs first, and each later rule only when no earlier one held.
export function scorePrepared(query: readonly PreparedForm[], item: readonly PreparedForm[]): number {
  let best = 0;
  for (const q of query) {
    for (const p of item) {
      if (p.text === q.text) return EXACT;
      if (best < PREFIX && lettersWithin(q, p)) {
        if (p.text.startsWith(q.text)) best = PREFIX;
        else if (best < INSIDE && p.text.includes(q.text)) best = INSIDE;
      }
    }
  }
  if (best > 0) return best;
  for (const q of query) {
    if (q.words.length < 2) continue;
    for (const p of item) if (lettersWithin(q, p) && everyWordBegins(q.words, p.words)) return WORD_PREFIXES;
  }
  for (const q of query) {
    for (const p of item) if (nearMatchOfSigned(q.compact, q.signature, p.compact, p.signature)) return NEAR;
  }
  for (const q of query) {
    for (const p of item) if (everyWordNear(q, p)) return NEAR_WORDS;
  }
  return 0;
}
