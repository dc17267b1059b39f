// The catalogue search written out step by step, with no shortcut: the standard that the page's
// faster version must agree with.
import { synonymGroups, type CatalogueItem } from '../../src/pages/catalogue/search.logic';

const TABLE: Record<string, string> = {
  а: 'a', б: 'b', в: 'v', г: 'g', д: 'd', е: 'e', ж: 'zh', з: 'z', и: 'i', к: 'k', л: 'l', м: 'm', н: 'n',
  о: 'o', п: 'p', р: 'r', с: 's', т: 't', у: 'u', ф: 'f', х: 'h', ц: 'ts', ч: 'ch', ш: 'sh', щ: 'sch', ъ: '',
  ы: 'y', ь: '', э: 'e', ю: 'yu', я: 'ya',
};

const normalise = (text: string): string =>
  text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLocaleLowerCase('ru')
    .replace(/[^a-zа-я0-9]+/g, ' ')
    .replace(/^ | $/g, '');
const transliterate = (text: string): string => [...text].map((letter) => TABLE[letter] ?? letter).join('');
const compact = (text: string): string => text.replace(/\s/g, '');

function addForms(forms: Set<string>, text: string): void {
  const normal = normalise(text);
  if (!normal) return;
  forms.add(normal);
  forms.add(compact(normal));
  const latin = normalise(transliterate(normal));
  if (latin) {
    forms.add(latin);
    forms.add(compact(latin));
  }
}

function matchesVariant(text: string, variant: string): boolean {
  const t = normalise(text);
  const v = normalise(variant);
  return t === v || compact(t) === compact(v) || (compact(v).length >= 4 && compact(t).includes(compact(v)));
}

/** The groups, a bit each by their place in the table, of which some variant matches the text. */
export function referenceGroupMask(text: string): number {
  let mask = 0;
  synonymGroups.forEach((group, index) => {
    if (group.some((variant) => matchesVariant(text, variant))) mask |= 1 << index;
  });
  return mask;
}

function expand(texts: string[]): Set<string> {
  const forms = new Set<string>();
  for (const text of texts) addForms(forms, text);
  for (const group of synonymGroups) {
    if (group.some((variant) => texts.some((text) => matchesVariant(text, variant)))) {
      for (const variant of group) addForms(forms, variant);
    }
  }
  return forms;
}

function distance(a: string, b: string): number {
  const rows = Array.from({ length: a.length + 1 }, (_, i) =>
    Array.from({ length: b.length + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)),
  );
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      rows[i]![j] = Math.min(
        rows[i - 1]![j]! + 1,
        rows[i]![j - 1]! + 1,
        rows[i - 1]![j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1),
      );
    }
  }
  return rows[a.length]![b.length]!;
}

export function referenceNearMatch(a: string, b: string): boolean {
  const x = compact(a);
  const y = compact(b);
  if (x.length < 4 || y.length < 4) return false;
  const longer = Math.max(x.length, y.length);
  const allowance = Math.min(3, Math.max(1, Math.floor(longer / 4)));
  return Math.abs(x.length - y.length) <= allowance && distance(x, y) <= allowance;
}

function pairScore(q: string, p: string): number {
  const qWords = q.split(' ');
  const pWords = p.split(' ');
  if (p === q) return 1000;
  if (p.startsWith(q)) return 850;
  if (p.includes(q)) return 700;
  if (qWords.length > 1 && qWords.every((w) => pWords.some((v) => v.startsWith(w)))) return 650;
  if (referenceNearMatch(q, p)) return 450;
  if (qWords.every((w) => pWords.some((v) => referenceNearMatch(w, v)))) return 300;
  return 0;
}

export function referenceScore(query: string, texts: string[]): number {
  let score = 0;
  for (const q of expand([normalise(query)])) {
    for (const p of expand(texts)) score = Math.max(score, pairScore(q, p));
  }
  return score;
}

export function referenceSearch(items: CatalogueItem[], query: string): CatalogueItem[] {
  if (!normalise(query)) return items;
  return items
    .map((item, index) => ({
      item,
      index,
      score: referenceScore(query, [item.title as string, item.id as string, ...((item.aliases as string[]) ?? [])]),
    }))
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((entry) => entry.item);
}
