// The catalogue's search field over 1,000 and 5,000 items, next to the plain substring filter a page
// could use instead. Run: npm run bench
//  - "keystroke": one search on a list whose index is made, as when the page has had the moment
//    between the list's arrival and the first keystroke, for each shape of query; the plain filter
//    runs in the same group.
//  - "first keystroke": a search on a fresh list, so that it makes the index itself (the texts for a
//    plain query, the word table too for a near match), next to making the list alone; the
//    difference is what the keystroke costs beyond the list.
//  - "one slice": one slice of the index as the page makes it between other work; the max column
//    is the longest single task while the index is made.
import { bench, describe } from 'vitest';
import { searchCatalogue, SLICE_BUDGET_MS, type CatalogueItem } from '../src/pages/catalogue/search.logic';
import { indexFor, type ListIndex } from '../src/pages/catalogue/search-index.logic';
import { makeCatalogue, QUERY_SHAPES } from '../test/fixtures/catalogue';

function plainFilter(catalogue: readonly CatalogueItem[], query: string) {
  const needle = query.toLowerCase();
  return catalogue.filter((item) => String(item.title).toLowerCase().includes(needle));
}

for (const size of [1000, 5000]) {
  const catalogue = makeCatalogue(size);
  searchCatalogue(catalogue, 'банк');
  for (const [name, query] of QUERY_SHAPES) {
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

for (const size of [1000, 5000]) {
  // The page's list is the reply of fetch_catalog, which the bridge makes from the reply's JSON: a
  // fresh list here is parsed from the same text. The same time for each, so that the difference of
  // the two means is read off as many runs.
  const reply = JSON.stringify(makeCatalogue(size));
  describe(`${size} items, first keystroke after a load`, () => {
    bench(
      'searchCatalogue on a fresh list',
      () => {
        searchCatalogue(JSON.parse(reply) as CatalogueItem[], 'т');
      },
      { time: 2000 },
    );
    // A near match needs the word table as well: the whole index.
    bench(
      'searchCatalogue on a fresh list, near match',
      () => {
        searchCatalogue(JSON.parse(reply) as CatalogueItem[], 'тинькрфф');
      },
      { time: 2000 },
    );
    bench(
      'building the list alone',
      () => {
        JSON.parse(reply);
      },
      { time: 2000 },
    );
  });

  describe(`${size} items, the index made in slices`, () => {
    const catalogue = makeCatalogue(size);
    let index: ListIndex | null = null;
    bench(
      `one slice of ${SLICE_BUDGET_MS} ms`,
      () => {
        // A copy of the list is a new list with the same items: a fresh index, nothing made yet.
        index ??= indexFor([...catalogue]);
        if (index.buildSlice(SLICE_BUDGET_MS)) index = null;
      },
      { time: 3000 },
    );
  });
}
