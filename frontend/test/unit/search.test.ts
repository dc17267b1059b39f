import { describe, expect, test } from 'vitest';
import {
  compactText,
  editDistance,
  expandSearchForms,
  isNearMatch,
  normaliseSearchText,
  scoreForms,
  searchCatalogue,
  synonymGroups,
  transliterate,
  type CatalogueItem,
} from '../../src/pages/catalogue/search.logic';
import { makeCatalogue, SAMPLE_QUERIES } from '../fixtures/catalogue';
import { referenceNearMatch, referenceSearch } from './search-reference';

// Ids are digits that no query contains.
let nextId = 900001;
const item = (title: string, aliases?: string[]): CatalogueItem => ({
  id: String(nextId++),
  title,
  ...(aliases ? { aliases } : {}),
});

function score(query: string, target: CatalogueItem): number {
  const texts = [target.title, target.id, ...((target.aliases as string[] | undefined) ?? [])] as string[];
  return scoreForms(expandSearchForms([normaliseSearchText(query)]), expandSearchForms(texts));
}

describe('normal form', () => {
  test.each([
    ['letter case and ё', 'ЁЛКА', 'елка'],
    ['й', 'Йога', 'иога'],
    ['hyphen and punctuation', '  Т-Банк!!! ', 'т банк'],
    ['ß is no letter of the form', 'Straße', 'stra e'],
    ['Ukrainian і is no letter of the form', 'Київ', 'ки в'],
    ['full-width letters and digits', 'ＡＢＣ１２３', 'abc123'],
    ['accents', 'Café Noël', 'cafe noel'],
    ['ligature, superscript and numero sign', 'ﬁnance x² №5', 'finance x2 no5'],
    ['punctuation only', '!!! — ???', ''],
  ])('%s', (_name, input, expected) => {
    expect(normaliseSearchText(input)).toBe(expected);
  });

  test('compact form and transliteration', () => {
    expect(compactText('т банк')).toBe('тбанк');
    expect(transliterate('щука объем 7')).toBe('schuka obem 7');
    expect(transliterate('жизнь 2 you')).toBe('zhizn 2 you');
  });
});

describe('helpers', () => {
  test.each([
    ['', '', 0],
    ['abc', '', 3],
    ['kitten', 'sitting', 3],
    ['тинькофф', 'тинькрфф', 1],
    ['flaw', 'lawn', 2],
  ])('editDistance(%j, %j) = %i', (a, b, expected) => {
    expect(editDistance(a, b)).toBe(expected);
    expect(editDistance(b, a)).toBe(expected);
  });

  test.each([
    ['shorter than 4', 'абв', 'абв', false],
    ['4 letters, one off', 'банк', 'бант', true],
    ['4 letters, two off', 'банк', 'бонт', false],
    ['8 letters, two off', 'тинькофф', 'тинькрфу', true],
    ['12 letters, three off', 'газпромбанкк', 'газпрмбонкк', true],
    ['length differs beyond the allowance', 'банки', 'банкирский', false],
    ['spaces do not count', 'альфа банк', 'альфабанк', true],
  ])('isNearMatch: %s', (_name, a, b, expected) => {
    expect(isNearMatch(a, b)).toBe(expected);
  });

  test('a short synonym variant only matches a text that is exactly it', () => {
    expect(expandSearchForms(['втб'])).toContain('внешторгбанк');
    expect(expandSearchForms(['ВТБ Онлайн'])).not.toContain('внешторгбанк');
    // One group never pulls in a further one.
    expect(expandSearchForms(['post bank'])).toContain('тинькофф');
    expect(expandSearchForms(['тинькофф'])).not.toContain('почтабанк');
  });
});

describe('scores of the documented examples', () => {
  test.each<[string, string, CatalogueItem, number]>([
    ['case and ё', 'ЁЛКА', item('Ёлка'), 1000],
    ['no ё in the query', 'елка', item('Ёлка'), 1000],
    ['й against и', 'Йога', item('Иога'), 1000],
    ['Cyrillic query, Latin title', 'карта', item('Karta'), 1000],
    ['Latin query, Cyrillic title', 'karta', item('Карта'), 1000],
    ['synonym through the title', 'сбер', item('СберБанк Онлайн'), 1000],
    ['synonym variant inside the title', 'сбер', item('Сбер Инвестиции'), 1000],
    ['short variant: prefix only', 'втб', item('ВТБ Онлайн'), 850],
    ['containment reaches a second group', 'post bank', item('Т-Банк'), 1000],
    ['one wrong letter in eight', 'тинькрфф', item('Тинькофф'), 450],
    ['swapped words with a typo', 'банк альфо', item('Альфа-Банк'), 300],
    ['two word beginnings', 'альф бан', item('Альфа-Банк'), 650],
    ['one letter at the start', 'т', item('Тинькофф'), 850],
    ['one letter inside', 'т', item('Карта'), 700],
    ['one letter nowhere', 'т', item('Озон'), 0],
    ['alias takes part', 'кошел', item('Карта', ['Кошелёк']), 850],
    ['without the alias', 'кошел', item('Карта'), 0],
    ['nothing matches', 'zzz', item('Карта', ['Кошелёк']), 0],
  ])('%s: %j', (_name, query, target, expected) => {
    expect(score(query, target)).toBe(expected);
  });

  test('"post bank" gives every title with the word банк at least 300', () => {
    for (const title of ['Мой Банк', 'Банк Онлайн', 'Банк']) expect(score('post bank', item(title))).toBeGreaterThanOrEqual(300);
  });
});

describe('searchCatalogue', () => {
  const list = [item('Карта'), item('СберБанк Онлайн'), item('Тинькофф'), item('Сбер Инвестиции'), item('Озон')];

  test.each(['', '   ', '!!!'])('an empty normal form (%j) returns the very same list', (query) => {
    expect(searchCatalogue(list, query)).toBe(list);
  });

  test('best score first, equal scores in list order, the same objects', () => {
    const found = searchCatalogue(list, 'т');
    // 850 for the prefix, then the two inner hits of 700 in list order; СберБанк Онлайн has no т.
    expect(found.map((entry) => entry.title)).toEqual(['Тинькофф', 'Карта', 'Сбер Инвестиции']);
    expect(found[0]).toBe(list[2]);
    expect(searchCatalogue([...list].reverse(), 'сбер').map((entry) => entry.title)).toEqual([
      'Сбер Инвестиции',
      'СберБанк Онлайн',
    ]);
  });

  test('no hit gives an empty list', () => {
    expect(searchCatalogue(list, 'zzz')).toEqual([]);
  });

  test('malformed items neither fail nor match by accident', () => {
    const odd: CatalogueItem[] = [
      { id: 5, title: 42 },
      { id: null, title: undefined, aliases: 'Карта' },
      { id: '1', title: 'Карта', aliases: [7, null, 'Кошелёк'] },
    ];
    expect(searchCatalogue(odd, '42')).toEqual([odd[0]]);
    expect(searchCatalogue(odd, 'кошел')).toEqual([odd[2]]);
  });
});

// The step-by-step version is slow by design; on a busy machine a query can take seconds.
describe('agrees with the step-by-step version', { timeout: 30_000 }, () => {
  const catalogue = makeCatalogue(150, 11);

  test.each(SAMPLE_QUERIES)('query %j', (query) => {
    expect(searchCatalogue(catalogue, query)).toEqual(referenceSearch(catalogue, query));
  });

  test('an item changed between calls is searched as it is now', () => {
    const list: CatalogueItem[] = [item('Карта'), item('Озон', ['Кошелёк']), item('Сбер')];
    const queries = ['кошел', 'карта', 'тинькофф', 'сбер', 'alfa', 'т'];
    const check = (): void => {
      for (const query of queries) expect(searchCatalogue(list, query)).toEqual(referenceSearch(list, query));
    };
    check();
    list[0]!.title = 'Тинькофф';
    check();
    (list[1]!.aliases as string[]).push('Альфа');
    check();
    (list[1]!.aliases as string[])[0] = 'Карта';
    check();
    list[1]!.aliases = ['Кошелёк'];
    check();
    delete list[1]!.aliases;
    list[2]!.id = 'karta';
    check();
    // A list changed in place keeps its objects in new places.
    list.reverse();
    check();
  });

  test('long titles and long queries agree, near matches included', () => {
    const long = 'кредитование'.repeat(5);
    const list = [item(long), item(`${long} банк`), item('банк'), item(`${long.slice(0, 40)}х${long.slice(41)}`)];
    const queries = [long, `${long.slice(0, 20)}ы${long.slice(21)}`, `${long.slice(0, 59)}`, `${long}ааааа`, `банк ${long.slice(2)}`];
    for (const query of queries) expect(searchCatalogue(list, query)).toEqual(referenceSearch(list, query));
    expect(searchCatalogue(list, `${long.slice(0, 20)}ы${long.slice(21)}`)).toContain(list[0]);
  });

  test('a query with many synonym groups still agrees', () => {
    const query = synonymGroups.map((group) => group[0]).join(' ');
    // More query words than the fast tests take; the step-by-step version is slow here, so fewer items.
    const few = catalogue.slice(0, 25);
    for (const sample of [query, `${query} тинькрфф`]) {
      expect(searchCatalogue(few, sample)).toEqual(referenceSearch(few, sample));
    }
  });

  test('near matches over many word pairs', () => {
    const words = catalogue.flatMap((entry) => normaliseSearchText(entry.title as string).split(' '));
    const queries = SAMPLE_QUERIES.flatMap((query) => normaliseSearchText(query).split(' '));
    for (const a of queries) for (const b of words) expect(isNearMatch(a, b)).toBe(referenceNearMatch(a, b));
  });
});
