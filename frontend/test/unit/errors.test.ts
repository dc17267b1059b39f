import { afterEach, describe, expect, test } from 'vitest';
import { friendlyError, MISSING_CLIENT_TEXT, RULES, setDetailedErrors } from '../../src/shell/errors';

afterEach(() => setDetailedErrors(false));

// The texts of the twenty-one rules and the three general texts, word for word as the error
// mapping specifies them; the code's own table is not consulted.
const RULE_TEXTS = [
  'Не удалось подключиться к сервису. Проверьте интернет и повторите попытку.',
  'Операция заняла слишком много времени. Проверьте подключение и повторите попытку.',
  'Слишком много запросов. Подождите немного и повторите попытку.',
  'Сервис временно недоступен. Повторите попытку позже.',
  'Сервис отклонил запрос. Проверьте авторизацию или обновите Dravin.',
  'Запрошенные данные не найдены или временно недоступны.',
  'Сервис вернул некорректные данные. Повторите попытку позже.',
  'iPhone не найден. Подключите устройство кабелем, разблокируйте его и повторите попытку.',
  'Нет доверия между компьютером и iPhone. Разблокируйте устройство и нажмите «Доверять».',
  'Недостаточно прав для выполнения операции. Проверьте доступ к файлу или папке.',
  'Нужный файл не найден. Проверьте путь и повторите попытку.',
  'Неверный Apple ID или пароль.',
  'Сессия Apple ID устарела. Войдите в аккаунт снова.',
  'Apple ID ещё не настроен для покупок в App Store. Откройте App Store на iPhone, войдите в «Медиаматериалы и покупки», примите условия и установите любое бесплатное приложение. Затем заново войдите в Apple ID в Dravin.',
  'Приложение не найдено в покупках этого Apple ID.',
  'iPhone отклонил приложение при проверке. Переподключите устройство и повторите установку.',
  'Не удалось установить приложение на iPhone. Проверьте подключение и свободное место.',
  'Операция отменена.',
  'Вспомогательный компонент завершился с ошибкой. Проверьте подключение, Apple ID и повторите попытку.',
  'Недостаточно свободного места для завершения операции.',
  'Папка доступна только для чтения. Выберите другую папку в «Настройках» и повторите попытку.',
] as const;
const EMPTY_FAILURE_TEXT = 'Не удалось выполнить операцию';
const COMMAND_FAILED_TEXT = 'Не удалось выполнить команду';
const NO_RUSSIAN_LINE_TEXT = 'Не удалось выполнить операцию. Повторите попытку.';

const ruleText = (rule: number): string => RULE_TEXTS[rule - 1]!;

describe('rules', () => {
  test('there are twenty-one, in order, with the texts as specified', () => {
    expect(RULES.map((rule) => rule.text)).toEqual(RULE_TEXTS);
  });

  test.each([
    ['error sending request', 'error sending request for url (https://dravin.example/main.php)', 1],
    ['browser fetch failure', 'TypeError: Failed to fetch', 1],
    ['curl resolve', 'Could not resolve host: example.org', 1],
    ['time-out', 'operation timed out after 20000 ms', 2],
    ['deadline', 'Deadline Exceeded', 2],
    ['429', 'HTTP 429 Too Many Requests', 3],
    ['503', 'server answered status 503', 4],
    ['401', 'HTTP status 401 Unauthorized', 5],
    ['403', 'Forbidden (403)', 5],
    ['404', 'Not Found: 404', 6],
    ['bad JSON', 'Invalid JSON at offset 3', 7],
    ['serde', 'expected value at line 1 column 1', 7],
    ['no device', 'ERROR: No device found!', 8],
    ['pairing', 'ERROR: Device is not paired with this host', 9],
    ['lockdownd', 'Could not connect to lockdownd, error code -17', 9],
    ['permission', 'Permission denied (os error 13)', 10],
    ['missing file', 'No such file or directory (os error 2)', 11],
    ['password', 'Incorrect password for this Apple ID', 12],
    ['session', 'Your session has expired', 13],
    ['store account', 'failed: account not in store', 14],
    ['storefront', 'purchase refused, storefront () unknown', 14],
    ['licence', 'license not found', 15],
    ['verification', 'Install: ApplicationVerificationFailed', 16],
    ['install failed', 'Install failed: 0xe8008015', 17],
    ['cancelled', 'Operation canceled by user', 18],
    ['exit code', 'ideviceinstaller завершился с кодом 1', 19],
  ])('%s', (_name, input, rule) => {
    expect(friendlyError(input)).toBe(ruleText(rule));
  });

  test.each([
    ['time-out before 503', 'request timed out, status 503', 2],
    ['network before time-out', 'connection refused after timeout', 1],
    ['429 before 503', 'got 429 then 503', 3],
    ['500 before 404', 'status 404 after 500', 4],
    ['permission before missing file', 'permission denied: no such file', 10],
    ['no device before pairing', 'no device connected, pairing impossible', 8],
  ])('the earlier rule wins: %s', (_name, input, rule) => {
    expect(friendlyError(input)).toBe(ruleText(rule));
  });
});

describe('status codes stand as whole words', () => {
  test.each([
    ['between blanks', 'code 429 now', true],
    ['in parentheses', 'failed (429)', true],
    ['glued behind http', 'HTTP429', true],
    ['glued behind status', 'status429', true],
    ['behind http and status', 'httpstatus429', true],
    ['behind a Russian letter', 'ошибка429', true],
    ['before a Russian letter', '429ошибка', true],
    ['behind a Latin letter', 'code x429', false],
    ['behind a digit', 'code 1429', false],
    ['before a digit', 'code 4290', false],
    ['behind an underscore', 'code _429', false],
    ['before a Latin letter', 'code 429x', false],
    ['http glued to a word', 'xhttp429', false],
  ])('%s', (_name, input, matches) => {
    expect(friendlyError(input) === ruleText(3)).toBe(matches);
  });

  test.each([
    ['500', 4],
    ['502', 4],
    ['503', 4],
    ['504', 4],
    ['401', 5],
    ['403', 5],
    ['404', 6],
  ])('code %s', (code, rule) => {
    expect(friendlyError(`status ${code}`)).toBe(ruleText(rule));
  });

  test.each(['505', '402', '4041'])('code %s is no rule', (code) => {
    expect(friendlyError(`status ${code}`)).toBe(NO_RUSSIAN_LINE_TEXT);
  });
});

describe('operating-system error numbers', () => {
  // Linux's numbers, each a whole number in the backend's "(os error N)".
  test.each([
    ['EACCES', 'Не удалось записать settings.json: Permission denied (os error 13)', ruleText(10)],
    ['EACCES in Russian words', 'Не удалось удалить IPA: Отказано в доступе (os error 13)', ruleText(10)],
    ['EPERM', 'Operation not permitted (os error 1)', ruleText(10)],
    ['letter case ignored', 'Сбой записи  (OS Error 13).', ruleText(10)],
    ['ENOENT', 'Не удалось открыть файл: Нет такого файла или каталога (os error 2)', ruleText(11)],
    ['ENOSPC', 'Не удалось сохранить IPA (os error 28)', ruleText(20)],
    ['ENOSPC in the system words', 'write failed: No space left on device (os error 28)', ruleText(20)],
    ['EROFS', 'Не удалось создать папку: Read-only file system (os error 30)', ruleText(21)],
    ['EIO is no permission', 'Input/output error (os error 5)', NO_RUSSIAN_LINE_TEXT],
    ['21 is no 2', 'Is a directory (os error 21)', NO_RUSSIAN_LINE_TEXT],
    ['53 is no 5', 'something (os error 53)', NO_RUSSIAN_LINE_TEXT],
    ['12 is no 1', 'Cannot allocate memory (os error 12)', NO_RUSSIAN_LINE_TEXT],
    ['130 is no 13', 'Не удалось удалить IPA (os error 130)', 'Не удалось удалить IPA'],
    ['an unknown number is removed', 'Не удалось удалить IPA: Это каталог (os error 21)', 'Не удалось удалить IPA: Это каталог'],
  ])('%s', (_name, input, expected) => {
    expect(friendlyError(input)).toBe(expected);
  });
});

describe('fallback', () => {
  test.each([
    ['English without rule', 'Something odd happened', NO_RUSSIAN_LINE_TEXT],
    ['only a link', 'https://dravin.example/x', NO_RUSSIAN_LINE_TEXT],
    [
      'link inside a sentence',
      'Не удалось открыть https://dravin.example/a?b=1, попробуйте позже',
      'Не удалось открыть, попробуйте позже',
    ],
    ['link ends at a bracket', 'Смотрите (https://dravin.example/z) подробности', 'Смотрите () подробности'],
    ['blank before punctuation', 'Готово , почти ; да : нет .', 'Готово, почти; да: нет.'],
    ['Russian line kept, English line dropped', 'Ошибка установки\nERROR: something bad', 'Ошибка установки'],
    ['CRLF joins the lines first', 'Ошибка установки\r\nERROR: something bad', 'Ошибка установки ERROR.'],
    ['empty line between Russian lines', 'Первая строка\n\nВторая строка', 'Первая строка Вторая строка'],
    ['single line feed keeps two lines', 'Первая строка\nВторая строка', 'Первая строка\nВторая строка'],
    ['colon before a path', 'Не удалось открыть журнал: C:\\Dravin\\lib\\log.txt', 'Не удалось открыть журнал.'],
    ['colon before a Russian word stays', 'Ошибка: файл повреждён: C:\\x.ipa', 'Ошибка: файл повреждён.'],
    ['mixed line kept up to its English detail', 'ERROR: Ошибка доступа: Access denied\nERROR: fatal', 'ERROR: Ошибка доступа.'],
    [
      'Russian backend text passes unchanged',
      'ideviceinstaller завершился с ошибкой (код 3). Проверьте Apple ID, подключение iPhone и повторите попытку.',
      'ideviceinstaller завершился с ошибкой (код 3). Проверьте Apple ID, подключение iPhone и повторите попытку.',
    ],
  ])('%s', (_name, input, expected) => {
    expect(friendlyError(input)).toBe(expected);
  });
});

describe('trimming, detailed errors and the second-factor prefix', () => {
  test.each([
    ['empty', ''],
    ['white space of every kind', ' \t\n\r\u000b\u000c\u00a0\u2003\u2028\u2029\ufeff'],
  ])('%s gives the empty-failure text, with detailed errors off and on', (_name, input) => {
    expect(friendlyError(input)).toBe(EMPTY_FAILURE_TEXT);
    setDetailedErrors(true);
    expect(friendlyError(input)).toBe(EMPTY_FAILURE_TEXT);
  });

  test('detailed errors pass the trimmed text with links, prefix and English words', () => {
    setDetailedErrors(true);
    expect(friendlyError('  Error: timed out at https://dravin.example/x \n')).toBe(
      'Error: timed out at https://dravin.example/x',
    );
    expect(friendlyError('DRAVIN_2FA_REQUIRED: code')).toBe('DRAVIN_2FA_REQUIRED: code');
  });

  test.each([
    [
      'links removed, white space kept',
      'DRAVIN_2FA_REQUIRED: Введите код https://support.example/2fa сейчас',
      'DRAVIN_2FA_REQUIRED: Введите код  сейчас',
    ],
    ['English stays', 'DRAVIN_2FA_REQUIRED: timed out', 'DRAVIN_2FA_REQUIRED: timed out'],
    ['after leading white space', '\n  DRAVIN_2FA_REQUIRED:код', 'DRAVIN_2FA_REQUIRED:код'],
    ['lower-case prefix goes through the rules', 'dravin_2fa_required: timed out', ruleText(2)],
  ])('prefix: %s', (_name, input, expected) => {
    expect(friendlyError(input)).toBe(expected);
  });
});

describe('texts that name their own cause', () => {
  const STORE_TIMEOUT = 'Ошибка хранилища паролей: Timeout was reached';

  test.each([
    ['a store time-out is no network time-out', `  ${STORE_TIMEOUT}\n`, STORE_TIMEOUT],
    [
      'nor a refused connection',
      'Ошибка хранилища паролей: Could not connect: Connection refused',
      'Ошибка хранилища паролей: Could not connect: Connection refused',
    ],
    [
      'a locked keyring keeps its Russian reason',
      'Ошибка хранилища паролей: связка ключей заблокирована',
      'Ошибка хранилища паролей: связка ключей заблокирована',
    ],
    ['inside a longer text', `Не удалось прочитать ключ. ${STORE_TIMEOUT}`, `Не удалось прочитать ключ. ${STORE_TIMEOUT}`],
    ['a link in it still goes', `${STORE_TIMEOUT} https://dravin.example/x`, STORE_TIMEOUT],
    [
      'the missing client with the bare name',
      'ipatool не найден: ipatool. Убедитесь, что приложение собрано корректно или инструмент установлен в системе.',
      MISSING_CLIENT_TEXT,
    ],
    ['the missing client with a path', 'ipatool не найден: /opt/dravin/resources/lib/ipatool', MISSING_CLIENT_TEXT],
    [
      'a folder no program opens keeps its reason and its path',
      'Не удалось открыть папку Dravin (No application is registered as handling this file). Откройте её вручную: ' +
        '/home/anna/Загрузки/Dravin',
      'Не удалось открыть папку Dravin (No application is registered as handling this file). Откройте её вручную: ' +
        '/home/anna/Загрузки/Dravin',
    ],
    [
      'also when its reason or path reads as another cause',
      'Не удалось открыть папку Dravin (Permission denied). Откройте её вручную: /srv/timeout:  lockdownd/Dravin',
      'Не удалось открыть папку Dravin (Permission denied). Откройте её вручную: /srv/timeout:  lockdownd/Dravin',
    ],
    [
      'another failure of the client is not the missing client',
      'ipatool не ответил вовремя (20 с). Проверьте подключение и повторите попытку.',
      'ipatool не ответил вовремя (20 с). Проверьте подключение и повторите попытку.',
    ],
  ])('%s', (_name, input, expected) => {
    expect(friendlyError(input)).toBe(expected);
    expect(friendlyError(friendlyError(input))).toBe(expected);
  });

  test('the hint names the version and both places', () => {
    expect(MISSING_CLIENT_TEXT).toContain('2.3.1 или новее');
    expect(MISSING_CLIENT_TEXT).toContain('PATH');
    expect(MISSING_CLIENT_TEXT).toContain('resources/lib');
  });

  test('detailed errors pass the store text and the missing client as they came', () => {
    setDetailedErrors(true);
    expect(friendlyError(STORE_TIMEOUT)).toBe(STORE_TIMEOUT);
    expect(friendlyError('ipatool не найден: ipatool.')).toBe('ipatool не найден: ipatool.');
  });
});

describe('fixed texts', () => {
  const fixed = [...RULE_TEXTS, EMPTY_FAILURE_TEXT, COMMAND_FAILED_TEXT, NO_RUSSIAN_LINE_TEXT, MISSING_CLIENT_TEXT];

  test.each(fixed)('%s maps to itself, also twice', (text) => {
    expect(friendlyError(text)).toBe(text);
    expect(friendlyError(friendlyError(text))).toBe(text);
  });
});
