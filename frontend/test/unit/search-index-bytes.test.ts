import { describe, expect, test } from 'vitest';
import { groupMaskOf, letterSignature, normaliseSearchText, synonymGroups } from '../../src/pages/catalogue/search-forms.logic';
import { encodeForm, groupMaskOfNormal, normal, normaliseText } from '../../src/pages/catalogue/search-index-bytes.logic';
import { makeCatalogue, SAMPLE_QUERIES } from '../fixtures/catalogue';

const LATIN_1 = new TextDecoder('latin1');
const text = (bytes: Uint8Array, length: number): string => LATIN_1.decode(bytes.subarray(0, length));

// What the index reads of a text must be what the search's own normal form gives.
function expectSameAsNormalForm(input: string): void {
  normaliseText(input);
  const expected = normaliseSearchText(input);
  const seen = {
    form: text(normal.bytes, normal.length),
    compact: text(normal.compact, normal.compactLength),
    cyrillic: normal.cyrillic,
    signature: normal.signature,
    groups: groupMaskOfNormal(),
  };
  expect(seen, JSON.stringify(input)).toEqual({
    form: encodeForm(expected),
    compact: encodeForm(expected.replaceAll(' ', '')),
    cyrillic: /[а-я]/.test(expected),
    signature: letterSignature(expected),
    groups: groupMaskOf([expected]),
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
    const alphabet = [...'aZ09 -.Ёёй ЙЇїЀѐАяЯ', 'é', 'ß', 'Ａ', '\u0301', '\u0308', 'İ', 'Σ', '\u{1d400}', '\u00a0', '\u2028'];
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
