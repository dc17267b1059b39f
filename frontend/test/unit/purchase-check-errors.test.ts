import { afterEach, expect, test } from 'vitest';
import { friendlyError, setDetailedErrors } from '../../src/shell/errors';

afterEach(() => setDetailedErrors(false));

// A version list that could not be had: the card's dialog and the versions panel show the
// backend's text with the client's reason, never the words of a version that is not held.
test.each([
  'Не удалось проверить покупки Apple ID. ipatool завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку.',
  'Не удалось проверить покупки Apple ID. ipatool не ответил вовремя (60 с). Проверьте подключение и повторите попытку.',
  'Не удалось проверить покупки Apple ID. Не удалось подключиться к сервису. Проверьте интернет и повторите попытку.',
  'Не удалось проверить покупки Apple ID. Не удалось получить ответ вспомогательного компонента.',
])('%s is shown as it came, also twice', (text) => {
  expect(friendlyError(text)).toBe(text);
  expect(friendlyError(friendlyError(text))).toBe(text);
});
