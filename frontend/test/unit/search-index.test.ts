import { describe, expect, test } from 'vitest';
import { letterSignature, normaliseSearchText, synonymGroups } from '../../src/pages/catalogue/search-forms.logic';
import { encodeForm, groupMaskOfNormal, NO_CYRILLIC, normal, normaliseText, wordKind } from '../../src/pages/catalogue/search-index-bytes.logic';
import { ListIndex } from '../../src/pages/catalogue/search-index.logic';
import { itemAt, wordGroup, type FormsText } from '../../src/pages/catalogue/search-index-texts.logic';
import { makeCatalogue, SAMPLE_QUERIES } from '../fixtures/catalogue';
import { referenceGroupMask } from './search-reference';

const ASCII = new TextDecoder();
const text = (bytes: Uint8Array, length: number): string => ASCII.decode(bytes.subarray(0, length));

// What the index reads of a text must be what the search's own normal form gives.
function expectSameAsNormalForm(input: string): void {
  normaliseText(input);
  const expected = normaliseSearchText(input);
  const seen = {
    form: text(normal.bytes, normal.length),
    compact: text(normal.compact, normal.compactLength),
    cyrillic: normal.kind !== NO_CYRILLIC,
    signature: normal.signature,
    groups: groupMaskOfNormal(),
  };
  expect(seen, JSON.stringify(input)).toEqual({
    form: encodeForm(expected),
    compact: encodeForm(expected.replaceAll(' ', '')),
    cyrillic: /[а-я]/.test(expected),
    signature: letterSignature(expected),
    groups: referenceGroupMask(input),
  });
}

describe('the normal form in the index alphabet', () => {
  test.each([
    ['ASCII punctuation and controls', ' \t!"#$%&\'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\x7f\x00 '],
    ['the Cyrillic block with its marked letters', 'ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏАЯЙаяйѐёђѓєѕіїјљњћќѝўџ'],
    ['a mark after a plain letter joins it', 'е\u0308ж и\u0306 a\u0301b'],
    ['letters whose normal form is another letter', 'Café Straße ＡＢＣ №1 ﬁ x² İx ΑΣ Σ'],
    ['letters outside the basic planes', 'a\u{1d400}b \ud800 c'],
    ['nothing searchable', '!!! — ???'],
    ['empty', ''],
    ['one variant inside another word', 'СберБанк онлайн Альфа-Банк Тинькофф'],
    ['short variants', 'ВТБ'],
    ['short variant with more', 'ВТБ Онлайн'],
  ])('%s', (_name, input) => expectSameAsNormalForm(input));

  test('the synonym variants, the fixtures and generated texts', () => {
    for (const variant of synonymGroups.flat()) {
      expectSameAsNormalForm(variant);
      expectSameAsNormalForm(variant.toUpperCase());
      expectSameAsNormalForm(`x-${variant}-y`);
    }
    for (const query of SAMPLE_QUERIES) expectSameAsNormalForm(query);
    for (const entry of makeCatalogue(300, 3)) expectSameAsNormalForm(String(entry.title));
    // Characters of every kind the table tells apart, and some it sends the full way, at random.
    const alphabet = [...'aZ09 -.Ёёй ЙЇїЀѐАяЯ', 'é', 'ß', 'Ａ', '\u0301', '\u0308', 'İ', 'Σ', '\u{1d400}'];
    alphabet.push('\u00a0', '\u2028');
    let state = 11;
    const next = (): number => {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      return state / 2 ** 32;
    };
    for (let round = 0; round < 2000; round++) {
      const length = Math.floor(next() * 12);
      expectSameAsNormalForm(Array.from({ length }, () => alphabet[Math.floor(next() * alphabet.length)]!).join(''));
    }
  });
});

describe('the word table', () => {
  // Every word of 4 or more characters of both texts, read off the texts themselves.
  function wordsOfTexts(texts: readonly FormsText[]): string[] {
    const found: string[] = [];
    texts.forEach(({ text }, which) => {
      for (const match of text.matchAll(/[^\x01 ]{4,}/g)) {
        found.push(`${which} ${match.index} ${match[0].length} ${wordKind(match[0])} ${letterSignature(match[0])}`);
      }
    });
    return found.sort();
  }

  test('holds every long word of the texts once, under its length and kind', () => {
    const list = [
      ...makeCatalogue(500, 9),
      { id: 'x', title: 'объём ь съезд', aliases: ['Ёлка-Палка 2', 42, null] },
      { id: 7, title: 'Straße №1 ＡＢＣ' },
    ];
    const index = new ListIndex(list);
    const { cyrillic, latin } = index.formsTexts();
    const table = index.wordTable();
    const inTable: string[] = [];
    for (let length = 0; length <= table.longest; length++) {
      for (let kind = 0; kind < 3; kind++) {
        const [first, end] = wordGroup(table, length, kind, kind);
        for (let at = first; at < end; at++) {
          inTable.push(`${table.inLatin[at]} ${table.starts[at]} ${length} ${kind} ${table.signatures[at]}`);
        }
      }
    }
    expect(inTable.sort()).toEqual(wordsOfTexts([cyrillic, latin]));
    expect(itemAt(latin, latin.text.indexOf(encodeForm('obem')))).toBe(500);
  });
});
