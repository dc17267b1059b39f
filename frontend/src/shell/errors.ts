// Turns any failure text into the short Russian message a page shows. With detailed errors on,
// texts pass unchanged (trimmed).

export const EMPTY_FAILURE_TEXT = 'Не удалось выполнить операцию';
export const COMMAND_FAILED_TEXT = 'Не удалось выполнить команду';
export const NO_RUSSIAN_LINE_TEXT = 'Не удалось выполнить операцию. Повторите попытку.';
export const TWO_FACTOR_PREFIX = 'DRAVIN_2FA_REQUIRED:';
/** How every failure of the credential store begins; what follows is the store's own reason. */
export const STORE_FAILURE_PREFIX = 'Ошибка хранилища паролей:';
/** A folder the file manager did not open: the system's reason and the path to open by hand. */
const FOLDER_NOT_OPENED_PREFIX = 'Не удалось открыть папку Dravin (';
const MISSING_CLIENT_PREFIX = 'ipatool не найден';
export const MISSING_CLIENT_TEXT =
  'ipatool не найден. Возьмите ipatool 2.3.1 или новее из выпусков его проекта (github.com/majd/ipatool) и положите ' +
  'в PATH или рядом с Dravin, в resources/lib.';

let detailedErrors = false;

export function setDetailedErrors(enabled: boolean): void {
  detailedErrors = enabled;
}

// No "u" flag anywhere below: \b and \w must stay ASCII, so that a Russian letter next to a
// status code counts as a word boundary.
const LINK_PATTERN = /https?:\/\/[^\s)\]}>,]+/gi;
const OS_ERROR_PATTERN = /\s*\(os error \d+\)/gi;
const RUSSIAN_LETTER = /[А-Яа-яЁё]/;

function containsAny(...needles: string[]): (lower: string) => boolean {
  return (lower) => needles.some((needle) => lower.includes(needle));
}

function matches(pattern: RegExp): (lower: string, text: string) => boolean {
  return (_lower, text) => pattern.test(text);
}

// The backend words a system failure as "<message> (os error N)" with Linux's numbers; a number
// counts only whole, so that 21 is no 2 and 53 no 5.
const EPERM = 1;
const ENOENT = 2;
const EACCES = 13;
const ENOSPC = 28;
const EROFS = 30;

function osError(...numbers: number[]): (lower: string) => boolean {
  const pattern = new RegExp(`\\(os error (?:${numbers.join('|')})\\)`);
  return (lower) => pattern.test(lower);
}

function either(...tests: ((lower: string, text: string) => boolean)[]): (lower: string, text: string) => boolean {
  return (lower, text) => tests.some((test) => test(lower, text));
}

interface Rule {
  holds: (lower: string, text: string) => boolean;
  text: string;
}

export const RULES: readonly Rule[] = [
  {
    holds: containsAny(
      'error sending request',
      'failed to fetch',
      'networkerror',
      'network error',
      'dns error',
      'connection refused',
      'connection reset',
      'connect error',
      'could not resolve host',
    ),
    text: 'Не удалось подключиться к сервису. Проверьте интернет и повторите попытку.',
  },
  {
    holds: containsAny('timed out', 'timeout', 'deadline exceeded'),
    text: 'Операция заняла слишком много времени. Проверьте подключение и повторите попытку.',
  },
  {
    holds: matches(/\b(?:http\s*)?(?:status\s*)?429\b/i),
    text: 'Слишком много запросов. Подождите немного и повторите попытку.',
  },
  {
    holds: matches(/\b(?:http\s*)?(?:status\s*)?(?:500|502|503|504)\b/i),
    text: 'Сервис временно недоступен. Повторите попытку позже.',
  },
  {
    holds: matches(/\b(?:http\s*)?(?:status\s*)?(?:401|403)\b/i),
    text: 'Сервис отклонил запрос. Проверьте авторизацию или обновите Dravin.',
  },
  {
    holds: matches(/\b(?:http\s*)?(?:status\s*)?404\b/i),
    text: 'Запрошенные данные не найдены или временно недоступны.',
  },
  {
    holds: containsAny('invalid json', 'decode error', 'expected value at line'),
    text: 'Сервис вернул некорректные данные. Повторите попытку позже.',
  },
  {
    holds: containsAny('no device found', 'device not found', 'no device connected'),
    text: 'iPhone не найден. Подключите устройство кабелем, разблокируйте его и повторите попытку.',
  },
  {
    holds: containsAny('not paired', 'pairing', 'lockdownd'),
    text: 'Нет доверия между компьютером и iPhone. Разблокируйте устройство и нажмите «Доверять».',
  },
  {
    holds: either(containsAny('permission denied', 'access is denied'), osError(EACCES, EPERM)),
    text: 'Недостаточно прав для выполнения операции. Проверьте доступ к файлу или папке.',
  },
  {
    holds: either(containsAny('no such file', 'file not found', 'cannot find the file'), osError(ENOENT)),
    text: 'Нужный файл не найден. Проверьте путь и повторите попытку.',
  },
  {
    holds: containsAny('incorrect password', 'invalid password', 'incorrect account'),
    text: 'Неверный Apple ID или пароль.',
  },
  {
    holds: containsAny('session expired', 'session has expired', 'not authenticated'),
    text: 'Сессия Apple ID устарела. Войдите в аккаунт снова.',
  },
  {
    holds: containsAny('account not in store', 'accountnotinstore', 'storefront ()', 'store front ()'),
    text:
      'Apple ID ещё не настроен для покупок в App Store. Откройте App Store на iPhone, войдите в ' +
      '«Медиаматериалы и покупки», примите условия и установите любое бесплатное приложение. ' +
      'Затем заново войдите в Apple ID в Dravin.',
  },
  {
    holds: containsAny('purchase history', 'not purchased', 'license not found'),
    text: 'Приложение не найдено в покупках этого Apple ID.',
  },
  {
    holds: containsAny('applicationverificationfailed', 'verification failed'),
    text: 'iPhone отклонил приложение при проверке. Переподключите устройство и повторите установку.',
  },
  {
    holds: containsAny('installation failed', 'install failed'),
    text: 'Не удалось установить приложение на iPhone. Проверьте подключение и свободное место.',
  },
  {
    holds: containsAny('cancelled', 'canceled'),
    text: 'Операция отменена.',
  },
  {
    holds: containsAny('завершился с кодом', 'process exited with code'),
    text: 'Вспомогательный компонент завершился с ошибкой. Проверьте подключение, Apple ID и повторите попытку.',
  },
  {
    holds: either(containsAny('no space left on device'), osError(ENOSPC)),
    text: 'Недостаточно свободного места для завершения операции.',
  },
  {
    holds: either(containsAny('read-only file system'), osError(EROFS)),
    text: 'Папка доступна только для чтения. Выберите другую папку в «Настройках» и повторите попытку.',
  },
];

// What remains of a text that no rule knows: its Russian lines, without links, system error
// numbers and the English detail after a colon.
function russianLines(text: string): string {
  const cleaned = text
    .replace(LINK_PATTERN, '')
    .replace(OS_ERROR_PATTERN, '')
    .replace(/\s{2,}/g, ' ')
    .replace(/\s+(?=[:;,.])/g, '')
    .trim();
  if (!RUSSIAN_LETTER.test(cleaned)) return NO_RUSSIAN_LINE_TEXT;
  const lines = cleaned
    .split('\n')
    .filter((line) => RUSSIAN_LETTER.test(line))
    .map((line) => line.replace(/:\s*[A-Za-z][\s\S]*$/, '.').trim())
    .filter((line) => line.length > 0);
  return lines.length > 0 ? lines.join('\n') : NO_RUSSIAN_LINE_TEXT;
}

/** The friendly text for a failure text; never fails. */
export function friendlyError(failure: string): string {
  if (typeof failure !== 'string') return COMMAND_FAILED_TEXT;
  const text = failure.trim() || EMPTY_FAILURE_TEXT;
  if (detailedErrors) return text;
  // The Account page recognises the request for a second factor by this prefix.
  if (text.startsWith(TWO_FACTOR_PREFIX)) return text.replace(LINK_PATTERN, '');
  // A keyring that did not answer is no network fault, whatever its reason says ("Timeout was
  // reached"): its own text is the one cause the user can act on.
  if (text.includes(STORE_FAILURE_PREFIX)) return text.replace(LINK_PATTERN, '').trim();
  // Any word of the reason or the path may look like another cause; the path must stay whole.
  if (text.startsWith(FOLDER_NOT_OPENED_PREFIX)) return text;
  // The backend's text names only the path it looked at; what to install and where is ours.
  if (text.startsWith(MISSING_CLIENT_PREFIX)) return MISSING_CLIENT_TEXT;
  const lower = text.toLowerCase();
  const rule = RULES.find((candidate) => candidate.holds(lower, text));
  return rule ? rule.text : russianLines(text);
}
