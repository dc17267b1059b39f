// One query scored against a list's index. Rules 1 to 3 (equal, prefix, inside) come from one
// substring search per query form through the index's texts; the group forms are scored once per
// group; rules 4 to 6 (word beginnings, near match, near words) are tested pair by pair only on
// the items that the index names as candidates, and the candidates never leave out an item that
// the rules would score:
//  - rule 4: each word of the query form begins a word of the item, so the item holds each word;
//  - rule 5: the item's form has a compact form near the query's, and that compact form is one
//    of the item's words;
//  - rule 6: each word of the query form is near a word of the item.
// A text without Cyrillic letters is looked for only among the item forms without them: where it
// lies inside a form with Cyrillic letters, it lies as well inside that form's transliteration,
// which the item has too, and begins that form (or a word of it) wherever it began the first.
import { collectForms, groupForms, hasCyrillic, letterSignature, nearMatchAt, type PreparedForm } from './search-forms.logic';
import { itemAt, SEPARATOR_CODE, type FormsText, type ListIndex, type WordTable } from './search-index.logic';
import { EXACT, INSIDE, NEAR, NEAR_WORDS, PREFIX, scorePrepared, WORD_PREFIXES } from './search-rules.logic';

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

/** Calls `visit` once for every item whose own forms hold the text. */
function forEachItemHolding(forms: FormsText, pattern: string, visit: (item: number) => void): void {
  const { text, starts } = forms;
  let item = 0;
  let at = text.indexOf(pattern);
  while (at >= 0) {
    while (starts[item + 1]! <= at) item++;
    visit(item);
    at = text.indexOf(pattern, starts[item + 1]!);
  }
}

/** The words of the table (by their place in it) that are a near match of the text. */
function nearWords(table: WordTable, texts: readonly string[], text: string): number[] {
  const found: number[] = [];
  if (text.length < 4) return found;
  const signature = letterSignature(text);
  // A near match allows at most 3 edits, and no more than the difference of the lengths.
  const shortest = Math.max(4, text.length - 3);
  const longest = Math.min(table.longest, text.length + 3);
  const { lengthStarts, inLatin, starts, signatures } = table;
  for (let at = lengthStarts[shortest] ?? 0, length = shortest; length <= longest; length++) {
    for (const end = lengthStarts[length + 1]!; at < end; at++) {
      if (nearMatchAt(text, signature, texts[inLatin[at]!]!, starts[at]!, length, signatures[at]!)) found.push(at);
    }
  }
  return found;
}

class WordRules {
  private readonly candidates: number[] = [];
  private readonly named: Uint8Array;
  // For the words of one query form: how many of them, up to the current one, item i holds,
  // valid while round[i] is the current round.
  private level: Int32Array | null = null;
  private round: Int32Array | null = null;
  private rounds = 0;
  private table: WordTable | null = null;
  private readonly near = new Map<string, number[]>();

  constructor(
    private readonly index: ListIndex,
    private readonly best: Uint16Array,
  ) {
    this.named = new Uint8Array(index.count);
  }

  /** Names an item as a candidate when it scores below the rule's value. */
  name(item: number, below: number): void {
    if (this.best[item]! < below && this.named[item] === 0) {
      this.named[item] = 1;
      this.candidates.push(item);
    }
  }

  /** Names the items that, for each of the words, are visited by `itemsOf` of that word. */
  nameHoldingAll(words: readonly string[], itemsOf: (word: string, visit: (item: number) => void) => void, below: number): void {
    const distinct = [...new Set(words)];
    const count = this.index.count;
    const level = (this.level ??= new Int32Array(count));
    const round = (this.round ??= new Int32Array(count));
    const current = ++this.rounds;
    const best = this.best;
    distinct.forEach((word, place) => {
      const last = place === distinct.length - 1;
      itemsOf(word, (item) => {
        if (place === 0) {
          if (best[item]! >= below) return;
          round[item] = current;
          level[item] = 1;
        } else if (round[item] === current && level[item] === place) {
          level[item] = place + 1;
        } else {
          return;
        }
        if (last) this.name(item, below);
      });
    });
  }

  private words(): WordTable {
    return (this.table ??= this.index.wordTable());
  }

  private nearWordsOf(text: string): number[] {
    let found = this.near.get(text);
    if (found === undefined) {
      const { cyrillic, latin } = this.index.formsTexts();
      found = nearWords(this.words(), [cyrillic.text, latin.text], text);
      this.near.set(text, found);
    }
    return found;
  }

  forEachItemNear(text: string, visit: (item: number) => void): void {
    const { inLatin, starts } = this.words();
    const { cyrillic, latin } = this.index.formsTexts();
    for (const word of this.nearWordsOf(text)) visit(itemAt(inLatin[word] ? latin : cyrillic, starts[word]!));
  }

  /** Scores the candidates pair by pair over their own forms. */
  scoreCandidates(query: readonly PreparedForm[]): void {
    for (const item of this.candidates) {
      const score = scorePrepared(query, this.index.preparedForms(item));
      if (score > this.best[item]!) this.best[item] = score;
    }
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

/** Every item's score for the query's normal form (not empty), in list order. */
export function scoreList(index: ListIndex, normal: string): Uint16Array {
  const query = distinctForms(collectForms([normal]));
  const best = new Uint16Array(index.count);
  const texts = index.formsTexts();
  const textFor = (pattern: string): FormsText => (hasCyrillic(pattern) ? texts.cyrillic : texts.latin);
  for (const form of query) scoreOccurrences(textFor(form.text), form.text, best);
  applyGroups(index, query, best);

  const rules = new WordRules(index, best);
  const holding = (word: string, visit: (item: number) => void): void => forEachItemHolding(textFor(word), word, visit);
  const near = (word: string, visit: (item: number) => void): void => rules.forEachItemNear(word, visit);
  for (const form of query) {
    if (form.words.length > 1) rules.nameHoldingAll(form.words, holding, WORD_PREFIXES);
    // A one-word form's compact form is its word, so these candidates are also rule 6's.
    if (form.compact.length >= 4) rules.forEachItemNear(form.compact, (item) => rules.name(item, NEAR));
    // A word shorter than 4 letters is nobody's near match, so such a form never meets rule 6.
    if (form.words.length > 1 && form.words.every((word) => word.length >= 4)) rules.nameHoldingAll(form.words, near, NEAR_WORDS);
  }
  rules.scoreCandidates(query);
  return best;
}
