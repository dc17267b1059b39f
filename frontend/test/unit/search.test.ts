import { afterEach, describe, expect, test } from 'vitest';
import { withinDistance } from '../../src/pages/catalogue/search-forms.logic';
import { indexFor } from '../../src/pages/catalogue/search-index.logic';
import { scoreList } from '../../src/pages/catalogue/search-query.logic';
import {
  compactText,
  editDistance,
  expandSearchForms,
  isNearMatch,
  normaliseSearchText,
  prepareSearchIndex,
  scoreForms,
  searchCatalogue,
  synonymGroups,
  transliterate,
  type CatalogueItem,
  type SliceScheduler,
} from '../../src/pages/catalogue/search.logic';
import { makeCatalogue, QUERY_SHAPES, SAMPLE_QUERIES } from '../fixtures/catalogue';
import { referenceNearMatch, referenceScore, referenceSearch } from './search-reference';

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

  // The distance test reads its second text from a place inside a longer one, as the index keeps
  // words; it must say what the whole distance table says, whatever the two texts share.
  test.each([
    ['the same word', 'тинькофф', 'тинькофф'],
    ['one letter changed inside', 'тинькофф', 'тинькрфф'],
    ['one letter changed at each end', 'банк', 'ванг'],
    ['a letter more at the start', 'банк', 'обанк'],
    ['a letter more at the end', 'банк', 'банки'],
    ['letters swapped', 'альфа', 'лаьфа'],
    ['a repeated letter dropped', 'аааааб', 'ааааб'],
    ['shared beginning and end, different middle', 'газпромбанк', 'газмопрбанк'],
    ['nothing shared', 'abcd', 'wxyz'],
    ['two changes apart', 'kartochka', 'kortachka'],
    ['three changes in twelve', 'газпромбанкк', 'газпрмбонкк'],
  ])('withinDistance: %s', (_name, a, b) => {
    const text = `\x01${b} ${b}\x01`;
    for (const start of [1, b.length + 2]) {
      for (const limit of [0, 1, 2, 3]) {
        expect(withinDistance(a, text, start, b.length, limit), `${a} ${b} ${start} ${limit}`).toBe(editDistance(a, b) <= limit);
      }
    }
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

// The step-by-step version is slow by design: seconds a query on a loaded machine or on Node 18.
describe('agrees with the step-by-step version', { timeout: 60_000 }, () => {
  const catalogue = makeCatalogue(150, 11);
  // These tests never wait, so the worker would not read the runner's replies until the file
  // ends; past a minute (Node 18, a loaded machine) its own calls to the runner time out.
  afterEach(() => new Promise<void>((resolve) => setImmediate(resolve)));

  test.each(SAMPLE_QUERIES)('query %j', (query) => {
    expect(searchCatalogue(catalogue, query)).toEqual(referenceSearch(catalogue, query));
  });

  // The shapes the bench times, those the sample queries leave out.
  test.each(QUERY_SHAPES.filter(([, query]) => !(SAMPLE_QUERIES as readonly string[]).includes(query)))('%s: %j', (_shape, query) => {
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

// Cases where the index's shortcuts need care: a Latin text inside a form with Cyrillic letters,
// letters that transliterate to nothing, near matches between alphabets, word rules within one form.
describe('the index answers as the step-by-step version', () => {
  test.each<[string, string, string[], number]>([
    ['Latin prefix of a mixed form', 'ozon', ['Ozon Банк'], 850],
    ['Latin text inside a mixed form', 'zon', ['Ozon Банк'], 700],
    ['equal only once ъ is dropped', 'ozon', ['Ъ Ozon'], 1000],
    ['ь and ъ between words', 'karta moya', ['Ь Карта Ъ Моя'], 1000],
    ['word beginnings across a mixed form', 'ozon ban', ['Ozon Мой Банк'], 650],
    ['word beginnings of mixed query words', 'ozon бан', ['Ozon Мой Банк'], 650],
    ['word beginnings must share one form', 'карт вкла', ['Карта', 'Вклад'], 0],
    ['near a whole form across alphabets', 'abcdx', ['abcdщ'], 450],
    ['near words across alphabets', 'tovar abcdx', ['abcdщ tovar'], 300],
    ['near words must share one form', 'тинькрфф альфо', ['Тинькофф', 'Альфа'], 0],
    ['near a word, not a whole form', 'вклодыш', ['Вкладыш Плюс'], 300],
    ['near a digit word', 'a1234567', ['12345678'], 450],
    ['group forms only', 'тинькофф', ['Мой т-банк'], 1000],
    ['near only a form of the item\'s group', 'тинькоуф', ['T-Bank'], 450],
  ])('%s: %j against %j', (_name, query, texts, expected) => {
    const target: CatalogueItem = { id: '900000', title: texts[0], aliases: texts.slice(1) };
    expect(score(query, target)).toBe(expected);
    expect(searchCatalogue([target], query)).toEqual(expected > 0 ? [target] : []);
    expect(searchCatalogue([target], query)).toEqual(referenceSearch([target], query));
  });
});

// The score itself, which a list of one item does not show: the index finds a form of several
// words, its compact form and its word beginnings by the longest word, skips the query's own
// group forms among forms with Cyrillic letters, and looks for a long pattern by a piece of it.
describe('the index scores as the step-by-step version', () => {
  test.each<[string, string, string[], number]>([
    ['a form of several words inside a title, found by its longest word', 'банк онлайн', ['Мой Банк Онлайн'], 700],
    ['its compact form inside a title', 'банк онлайн', ['Мойбанконлайн'], 700],
    ['a prefix found by the longest word', 'банк онлайн', ['Банк Онлайн Плюс'], 850],
    ['word beginnings, found by the longest word', 'банк онлайн', ['Банкомат Онлайн'], 650],
    ['word beginnings of a Latin and a Cyrillic word', 'ozon банк', ['Банк Ozon'], 650],
    ['near a whole form, a letter changed in each word', 'банк онлайн', ['Бонк Онлаин'], 450],
    ['near words, swapped, one with a typing error', 'банк альфо', ['Альфа-Банк'], 300],
    ['a variant of the query\'s group inside a title', 'сбер', ['Сберегательный'], 1000],
    ['a Latin group form equal to a transliteration only', 'т-банк', ['Тинкофф'], 1000],
    ['a long pattern found by a piece of it', 'страхование', ['Автострахование'], 700],
    ['Latin letters for a Cyrillic title', 'koshelek', ['Кошелёк'], 1000],
    ['Cyrillic letters for a Latin title', 'телеграм', ['Telegram'], 1000],
  ])('%s: %j against %j', (_name, query, texts, expected) => {
    const target: CatalogueItem = { id: '900000', title: texts[0], aliases: texts.slice(1) };
    const fromIndex = scoreList(indexFor([target]), normaliseSearchText(query))[0];
    expect([fromIndex, referenceScore(query, ['900000', ...texts])]).toEqual([expected, expected]);
  });
});

// A catalogue and queries drawn at random with a fixed seed: typing errors, transliteration, synonym
// variants, swapped words, word beginnings and mixed alphabets, each query against the same list.
describe('agrees with the step-by-step version on a generated catalogue', { timeout: 120_000 }, () => {
  let state = 20261216;
  const next = (): number => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
  const LETTERS = 'абвгдежзиклмнопрстуфхцчшщъыьэюяabcdefghijklmnopqrstuvwxyz0123456789';
  const PIECES = [
    'банк', 'bank', 'онлайн', 'карта', 'кошелёк', 'инвест', 'почта', 'ozon', 'объём', 'съезд', 'щука', 'юла',
    'Café', 'Straße', 'ＡＢＣ', '№1', 'Т-Банк', 'Альфа', 'сбер', 'vtb', 'мкб', 'райф', 'халва', 'pay', 'ъ', 'ь',
  ];
  const word = (): string =>
    next() < 0.5 ? pick(PIECES) : Array.from({ length: 2 + Math.floor(next() * 7) }, () => pick([...LETTERS])).join('');
  const variants = synonymGroups.flat();
  const title = (): string => {
    const words = Array.from({ length: 1 + Math.floor(next() * 3) }, () => (next() < 0.15 ? pick(variants) : word()));
    return words.join(pick([' ', ' ', '-', ', ', '']));
  };
  const catalogue: CatalogueItem[] = Array.from({ length: 70 }, (_, index) => ({
    id: String(500000 + index),
    title: title(),
    ...(next() < 0.3 ? { aliases: [title()] } : {}),
  }));

  const edit = (text: string): string => {
    const at = Math.floor(next() * (text.length + 1));
    const letter = pick([...LETTERS]);
    const choice = next();
    if (choice < 0.33) return text.slice(0, at) + letter + text.slice(at);
    if (choice < 0.66) return text.slice(0, at) + text.slice(at + 1);
    return text.slice(0, at) + letter + text.slice(at + 1);
  };
  const query = (): string => {
    const normal = normaliseSearchText(pick(catalogue).title as string) || 'банк';
    const words = normal.split(' ');
    switch (Math.floor(next() * 8)) {
      case 0:
        return normal.slice(0, 1 + Math.floor(next() * normal.length));
      case 1:
        return edit(normal);
      case 2:
        return edit(edit(normal));
      case 3:
        return transliterate(normal);
      case 4:
        return [...words].reverse().join(' ');
      case 5:
        return words.map((part) => part.slice(0, 1 + Math.floor(next() * part.length))).join(' ');
      case 6:
        return edit(pick(variants));
      default:
        return `${edit(pick(words))} ${pick(words)}`;
    }
  };
  const queries = Array.from({ length: 60 }, query);
  afterEach(() => new Promise<void>((resolve) => setImmediate(resolve)));

  test.each(queries.map((text, index) => [index, text] as const))('query %i: %j', (_index, text) => {
    expect(searchCatalogue(catalogue, text)).toEqual(referenceSearch(catalogue, text));
  });
});

describe('the index made in slices', () => {
  const catalogue = makeCatalogue(400, 5);
  const queries = ['т', 'сбер', 'тинькрфф', 'банк альфо', 'альф бан', 'post bank', 'karta', 'zzz'];
  // A clock that moves 1 ms each time it is read.
  const steppingClock = (): (() => number) => {
    let now = 0;
    return () => now++;
  };

  test('a slice stops once its budget is spent and the next goes on from there', () => {
    const index = indexFor([...catalogue]);
    const made: number[] = [];
    let done = false;
    while (!done) {
      done = index.buildSlice(3, steppingClock());
      made.push(index.itemsMade);
    }
    expect(made.length).toBeGreaterThan(3);
    for (let at = 1; at < made.length; at++) expect(made[at]!).toBeGreaterThanOrEqual(made[at - 1]!);
    expect(made[0]!).toBeLessThan(catalogue.length);
    expect(made.at(-1)).toBe(catalogue.length);
    expect(index.done).toBe(true);
  });

  test('a keystroke before the index is through gets the same results', () => {
    const expected = new Map(queries.map((query) => [query, searchCatalogue([...catalogue], query)]));
    for (const slices of [0, 1, 3, 8]) {
      const list = [...catalogue];
      const index = indexFor(list);
      for (let slice = 0; slice < slices; slice++) index.buildSlice(2, steppingClock());
      const query = queries[slices % queries.length]!;
      expect(searchCatalogue(list, query)).toEqual(expected.get(query));
      // The keystroke made every item's forms; the slices still to come finish the rest.
      expect(index.itemsMade).toBe(list.length);
      while (!index.buildSlice(2, steppingClock()));
      for (const other of queries) expect(searchCatalogue(list, other)).toEqual(expected.get(other));
    }
    expect(searchCatalogue(catalogue.slice(0, 150), 'сбер')).toEqual(referenceSearch(catalogue.slice(0, 150), 'сбер'));
  });

  test('the page scheduler runs slices until the index is made, and stops when told', () => {
    const pending: ((budgetMs: number) => void)[] = [];
    const schedule: SliceScheduler = (slice) => pending.push(slice);
    const list = [...catalogue];
    prepareSearchIndex(list, schedule);
    let slices = 0;
    while (pending.length > 0) {
      pending.shift()!(0);
      slices += 1;
    }
    expect(slices).toBeGreaterThan(1);
    expect(indexFor(list).done).toBe(true);

    const other = [...catalogue];
    const stop = prepareSearchIndex(other, schedule);
    pending.shift()!(0);
    stop();
    while (pending.length > 0) pending.shift()!(0);
    expect(indexFor(other).done).toBe(false);
    expect(searchCatalogue(other, 'сбер')).toEqual(expected('сбер'));
  });

  const expected = (query: string) => searchCatalogue([...catalogue], query);

  test('a search on another list replaces the index, and the slices of the replaced one stop', () => {
    const pending: ((budgetMs: number) => void)[] = [];
    const schedule: SliceScheduler = (slice) => pending.push(slice);
    const first = [...catalogue];
    prepareSearchIndex(first, schedule);
    const replaced = indexFor(first);
    pending.shift()!(0);
    const second = catalogue.slice(0, 50);
    expect(searchCatalogue(second, 'сбер')).toEqual(referenceSearch(second, 'сбер'));
    const made = replaced.itemsMade;
    while (pending.length > 0) pending.shift()!(0);
    expect(replaced.itemsMade).toBe(made);
    expect(replaced.done).toBe(false);
    expect(searchCatalogue(first, 'сбер')).toEqual(expected('сбер'));
  });

  test('an item changed in the middle of the slices is searched as it is now', () => {
    const list = catalogue.slice(0, 60).map((entry) => ({ ...entry }));
    const index = indexFor(list);
    index.buildSlice(1, steppingClock());
    list[0]!.title = 'Тинькофф';
    list[59]!.title = 'Тинькофф';
    index.buildSlice(1, steppingClock());
    expect(searchCatalogue(list, 'тинькофф')).toEqual(referenceSearch(list, 'тинькофф'));
    expect(searchCatalogue(list, 'тинькофф')).toContain(list[0]);
  });
});
