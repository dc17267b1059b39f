import { bench, describe } from 'vitest';
import { searchCatalogue } from '../../src/pages/catalogue/search.logic';
import { makeCatalogue } from '../../test/fixtures/catalogue';
const cat = makeCatalogue(5000);
describe('parts', () => {
  bench('fresh copy т', () => { searchCatalogue([...cat], 'т'); }, { time: 3000 });
  bench('fresh copy тинькрфф', () => { searchCatalogue([...cat], 'тинькрфф'); }, { time: 3000 });
});
