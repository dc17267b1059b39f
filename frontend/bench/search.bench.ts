// One keystroke in the catalogue's search field over 5,000 items, next to the plain substring
// filter a page could use instead. Run: npm run bench
import { bench, describe } from 'vitest';
import { searchCatalogue } from '../src/pages/catalogue/search.logic';
import { makeCatalogue } from '../test/fixtures/catalogue';

const catalogue = makeCatalogue(5000);

function plainFilter(query: string) {
  const needle = query.toLowerCase();
  return catalogue.filter((item) => String(item.title).toLowerCase().includes(needle));
}

const queries = [
  ['one letter', 'т'],
  ['synonym', 'сбер'],
  ['typing error', 'тинькрфф'],
  ['two words', 'банк альфо'],
] as const;

for (const [name, query] of queries) {
  describe(`keystroke "${query}" (${name})`, () => {
    bench(
      'searchCatalogue',
      () => {
        searchCatalogue(catalogue, query);
      },
      { time: 2000 },
    );
    bench('plain substring filter', () => {
      plainFilter(query);
    });
  });
}
