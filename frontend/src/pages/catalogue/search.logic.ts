// Catalogue search: forgives case, punctuation, accents, Cyrillic versus Latin letters, small
// typing errors, word order and the alternative names of Russian banks. The result depends only on
// the list and the query. To answer within one frame, each item's forms are kept beside the item
// (a weak map, so they go with it) and reused while its title, id and aliases are unchanged, and
// the query is turned once per call into tests that are cheap to run on every item.
import {
  collectForms,
  letterSignature,
  nearMatchOfCompacts,
  normaliseSearchText,
  prepareForm,
  type PreparedForm,
} from './search-forms.logic';
import {
  distinctForms,
  EXACT,
  INSIDE,
  NEAR,
  NEAR_WORDS,
  PREFIX,
  QueryPlan,
  SEPARATOR,
  tokenEpoch,
  tokenId,
  WORD_PREFIXES,
  type ItemTokens,
} from './search-plan.logic';

export {
  compactText,
  editDistance,
  expandSearchForms,
  isNearMatch,
  normaliseSearchText,
  synonymGroups,
  transliterate,
} from './search-forms.logic';

export interface CatalogueItem {
  id?: unknown;
  title?: unknown;
  aliases?: unknown;
  [key: string]: unknown;
}

function everyWordBegins(query: readonly string[], item: readonly string[]): boolean {
  return query.every((word) => item.some((candidate) => candidate.startsWith(word)));
}

function everyWordNear(query: readonly string[], item: readonly string[]): boolean {
  return query.every((word) => item.some((candidate) => nearMatchOfCompacts(word, candidate)));
}

// For one pair the first rule that holds is also the highest that holds, since the rules fall in
// value; so the item's score is the best value of any rule holding for any pair. That lets the
// cheap rules run over all pairs first, and each later rule only when no earlier one held.
function scorePrepared(query: readonly PreparedForm[], item: readonly PreparedForm[]): number {
  let best = 0;
  for (const q of query) {
    for (const p of item) {
      if (p.text === q.text) return EXACT;
      if (best < PREFIX) {
        if (p.text.startsWith(q.text)) best = PREFIX;
        else if (best < INSIDE && p.text.includes(q.text)) best = INSIDE;
      }
    }
  }
  if (best > 0) return best;
  for (const q of query) {
    if (q.words.length < 2) continue;
    for (const p of item) if (everyWordBegins(q.words, p.words)) return WORD_PREFIXES;
  }
  for (const q of query) {
    for (const p of item) if (nearMatchOfCompacts(q.compact, p.compact)) return NEAR;
  }
  for (const q of query) {
    for (const p of item) if (everyWordNear(q.words, p.words)) return NEAR_WORDS;
  }
  return 0;
}

export function scoreForms(queryForms: Iterable<string>, itemForms: Iterable<string>): number {
  return scorePrepared([...queryForms].map(prepareForm), [...itemForms].map(prepareForm));
}

// The search reads title, id and aliases as texts; a number counts by its decimal form, any other
// value is left out, so that a malformed item cannot break the search.
function addSearchable(normals: string[], value: unknown): void {
  if (typeof value === 'string') normals.push(normaliseSearchText(value));
  else if (typeof value === 'number' && Number.isFinite(value)) normals.push(normaliseSearchText(String(value)));
}

/** An item's search forms, with the keys they were built from. */
interface ItemForms extends ItemTokens {
  readonly title: unknown;
  readonly id: unknown;
  readonly aliases: unknown;
  /** The aliases' elements as they were, since a list can change in place. */
  readonly aliasElements: readonly unknown[] | null;
  readonly prepared: readonly PreparedForm[];
}

// Kept beside each item object and dropped with it.
const formsByItem = new WeakMap<object, ItemForms>();

function buildItemForms(item: CatalogueItem): ItemForms {
  const aliases = item.aliases;
  const aliasElements = Array.isArray(aliases) ? [...(aliases as unknown[])] : null;
  const normals: string[] = [];
  addSearchable(normals, item.title);
  addSearchable(normals, item.id);
  if (aliasElements) for (const alias of aliasElements) addSearchable(normals, alias);
  const prepared = distinctForms(collectForms(normals));
  const words: number[] = [];
  for (const form of prepared) {
    const distinct = [...new Set(form.words)];
    words.push(distinct.length, ...distinct.map(tokenId));
  }
  const joined = SEPARATOR + prepared.map((form) => form.text).join(SEPARATOR) + SEPARATOR;
  return {
    title: item.title,
    id: item.id,
    aliases,
    aliasElements,
    prepared,
    joined,
    signature: letterSignature(joined),
    compacts: prepared.map((form) => tokenId(form.compact)),
    words,
    epoch: tokenEpoch(),
  };
}

function builtFromSameKeys(cached: ItemForms, item: CatalogueItem): boolean {
  if (!Object.is(cached.title, item.title) || !Object.is(cached.id, item.id)) return false;
  if (!Object.is(cached.aliases, item.aliases)) return false;
  const elements = cached.aliasElements;
  if (elements === null) return true;
  const aliases = item.aliases as readonly unknown[];
  if (aliases.length !== elements.length) return false;
  for (let index = 0; index < elements.length; index++) if (!Object.is(aliases[index], elements[index])) return false;
  return true;
}

function itemForms(item: CatalogueItem): ItemForms {
  if (typeof item !== 'object' || item === null) return buildItemForms({});
  const cached = formsByItem.get(item);
  if (cached && cached.epoch === tokenEpoch() && builtFromSameKeys(cached, item)) return cached;
  const built = buildItemForms(item);
  formsByItem.set(item, built);
  return built;
}

/** Builds the items' search forms ahead of the first keystroke; the result of a search is the same without it. */
export function prepareSearchForms(items: readonly CatalogueItem[]): void {
  for (const item of items) itemForms(item);
}

/**
 * The items to show for a query: the list itself when the query has no searchable character,
 * else the items that score above 0, best first, ties in list order.
 */
export function searchCatalogue<T extends CatalogueItem>(items: readonly T[], query: string): readonly T[] {
  const normal = normaliseSearchText(query);
  if (normal === '') return items;
  const plan = new QueryPlan(normal);
  const hits: { item: T; index: number; score: number }[] = [];
  items.forEach((item, index) => {
    const forms = itemForms(item);
    const planned = plan.score(forms);
    const score = planned >= 0 ? planned : scorePrepared(plan.forms, forms.prepared);
    if (score > 0) hits.push({ item, index, score });
  });
  hits.sort((a, b) => b.score - a.score || a.index - b.index);
  return hits.map((hit) => hit.item);
}
