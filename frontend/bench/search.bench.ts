// One keystroke in the catalogue's search field over 1,000 and 5,000 items, next to the plain
// substring filter a page could use instead. The page keeps its list between keystrokes, so the
// list is warmed by one search first, as the page's first keystroke would. Run: npm run bench
import { bench, describe } from 'vitest';
import { searchCatalogue, type CatalogueItem } from '../src/pages/catalogue/search.logic';
import { makeCatalogue } from '../test/fixtures/catalogue';

function plainFilter(catalogue: readonly CatalogueItem[], query: string) {
  const needle = query.toLowerCase();
  return catalogue.filter((item) => String(item.title).toLowerCase().includes(needle));
}

const queries = [
  ['one letter', 'т'],
  ['synonym', 'сбер'],
  ['typing error', 'тинькрфф'],
  ['two words', 'банк альфо'],
] as const;

for (const size of [1000, 5000]) {
  const catalogue = makeCatalogue(size);
  searchCatalogue(catalogue, 'а');
  for (const [name, query] of queries) {
    describe(`${size} items, keystroke "${query}" (${name})`, () => {
      bench('searchCatalogue', () => {
        searchCatalogue(catalogue, query);
      });
      bench('plain substring filter', () => {
        plainFilter(catalogue, query);
      });
    });
  }
}

// The first keystroke after a fresh catalogue load builds every item's forms.
describe('5000 items, first keystroke after a load', () => {
  bench(
    'searchCatalogue on a fresh list',
    () => {
      searchCatalogue(makeCatalogue(5000), 'т');
    },
    { time: 2000 },
  );
  bench('building the list alone', () => {
    makeCatalogue(5000);
  });
});
