// @vitest-environment jsdom
// The pure rules of the Devices, Account, Installs and Settings pages.
import { afterEach, describe, expect, test } from 'vitest';
import type { AccountStatus, AuthStatus, CachedIpa, InstallJob } from '../../src/api/records';
import {
  accountErrorText,
  answerApplies,
  asksForSecondFactor,
  codeDigits,
  mergeAuthStatus,
  rowActions,
  sessionStateLabel,
  statusTone,
  switchAsksForSignIn,
} from '../../src/pages/account/account.logic';
import { chooseDevice, deviceTiles, entryLine } from '../../src/pages/devices/devices.logic';
import { applyProgress, jobStatusLabel, shownText, statusLine } from '../../src/pages/installs/installs.logic';
import {
  cacheFolderChanged,
  cachedIpaDetail,
  cacheViewFromLoad,
  formatBytes,
  formFromLoaded,
  versionLine,
  withKeyMode,
} from '../../src/pages/settings/settings.logic';
import { setDetailedErrors } from '../../src/shell/errors';

afterEach(() => setDetailedErrors(false));

describe('devices', () => {
  const a = { udid: 'AAAA-1111-2222-3333-4444', device_name: 'A' };
  const b = { udid: 'BBBB-1111-2222-3333-4444', device_name: 'B' };

  test.each([
    ['saved and listed', [a, b], `  ${b.udid} `, b.udid, b],
    ['nothing saved: the first', [a, b], null, a.udid, a],
    ['saved but not listed: first shown, saved kept', [a, b], 'gone', 'gone', a],
    ['nothing listed', [], null, null, null],
    ['first UDID empty', [{ udid: '' }], '   ', null, null],
  ])('%s', (_name, devices, saved, chosen, shown) => {
    expect(chooseDevice(devices, { selected_device_udid: saved })).toEqual({ chosenUdid: chosen, shown });
  });

  test('entry lines and tiles fall back as the page shows them', () => {
    expect(entryLine({ udid: 'abc', product_version: '' })).toBe('iOS — · abc…');
    expect(entryLine({ udid: '0123456789', product_version: '18.1' })).toBe('iOS 18.1 · 01234567…');
    expect(deviceTiles({ udid: 'x', battery_current_capacity: 0 }).map((tile) => tile.value)).toEqual(['iPhone', '—', '0%', 'USB']);
    expect(deviceTiles({ udid: 'x', product_type: 'iPhone15,2', product_version: '17.0' }).map((tile) => tile.value)).toEqual([
      'iPhone15,2',
      'iOS 17.0',
      '—',
      'USB',
    ]);
  });
});

describe('account', () => {
  test.each([
    ['DRAVIN_2FA_REQUIRED: Apple запросил код подтверждения.', 'Apple запросил код подтверждения.'],
    ['DRAVIN_2FA_REQUIRED:', ''],
    ['error: cookies.lock busy; incorrect password', 'ipatool занят или остался lock-файл. Dravin попробовал очистить его автоматически — повторите вход через минуту.'],
    ['Incorrect Account details', 'Неверный Apple ID или пароль.'],
    ['Сессия для a@b.c не сохранена, нужен код 2FA', 'Сессия для a@b.c не сохранена, нужен код 2FA'],
    [
      'Сессия для a@b.c не сохранена. Войдите в этот Apple ID снова.',
      'Сессия для a@b.c не сохранена. Войдите в этот Apple ID снова. Войдите снова через форму ниже — Apple может запросить код 2FA.',
    ],
    ['Не удалось сохранить сессию', 'Не удалось сохранить сессию'],
  ])('accountErrorText(%j)', (text, expected) => {
    expect(accountErrorText(text)).toBe(expected);
  });

  test.each([
    ['DRAVIN_2FA_REQUIRED: x', true],
    ['Неверный или устаревший код 2FA.', true],
    ['Если Apple запрашивает 2FA — введите код', true],
    ['ENTER THE CODE', true],
    ['Неверный Apple ID или пароль.', false],
  ])('asksForSecondFactor(%j)', (text, expected) => {
    expect(asksForSecondFactor(text)).toBe(expected);
  });

  test.each([
    ['Apple ID добавлен и выбран для установок', 'emerald'],
    ['Аккаунт удалён', 'emerald'],
    ['Активный аккаунт: a@b.c', 'emerald'],
    ['Проверяем код подтверждения…', 'amber'],
    ['Новый код отправлен. Проверьте SMS или push-уведомление на доверенном устройстве.', 'amber'],
    ['Подключаем Apple ID…', 'rose'],
    ['Неверный Apple ID или пароль.', 'rose'],
  ])('statusTone(%j)', (text, tone) => {
    expect(statusTone(text)).toBe(tone);
  });

  test('the code keeps ASCII digits only, six at most', () => {
    expect(codeDigits(' 12-3 4a5\t67')).toBe('123456');
    expect(codeDigits('١٢٣۴۵6')).toBe('6');
  });

  test('labels and row buttons by session state', () => {
    expect(['active', 'saved', 'expired', 'needs_2fa', 'damaged', 'not_saved', 'constructor', 7].map(sessionStateLabel)).toEqual([
      'Активна',
      'Сессия сохранена',
      'Истекла',
      'Нужен 2FA',
      'Повреждена',
      'Не сохранена',
      '—',
      '—',
    ]);
    expect(rowActions({ active: true, session_state: 'active' })).toEqual({ select: false, signInAgain: false });
    expect(rowActions({ active: true, session_state: 'expired' })).toEqual({ select: false, signInAgain: true });
    expect(rowActions({ active: false, session_state: 'saved' })).toEqual({ select: true, signInAgain: true });
    expect(rowActions({ active: false, session_state: 'other' })).toEqual({ select: false, signInAgain: false });
    expect(switchAsksForSignIn('Сессия a устарела')).toBe(true);
    expect(switchAsksForSignIn('Отказано в доступе')).toBe(false);
  });
});

describe('account list while the credential store may not answer', () => {
  const STORE = 'Ошибка хранилища паролей: Timeout was reached';
  const row = (email: string, active: boolean, session_state: string, session_error?: string): AccountStatus =>
    session_error === undefined ? { email, active, session_state } : { email, active, session_state, session_error };
  const status = (authenticated: boolean, ...accounts: AccountStatus[]): AuthStatus => ({ authenticated, accounts });
  const EMPTY = status(false);
  const statesOf = (merged: AuthStatus) => [merged.authenticated, ...merged.accounts.map((a) => `${a.email}:${a.session_state}`)];

  test.each([
    [
      'the first answer from the files is shown as it is',
      EMPTY,
      status(false, row('anna', true, 'saved'), row('boris', false, 'saved')),
      true,
      [false, 'anna:saved', 'boris:saved'],
    ],
    [
      'a later answer from the files keeps the active account as it was checked',
      status(true, row('anna', true, 'active'), row('boris', false, 'saved')),
      status(false, row('anna', true, 'saved')),
      true,
      [true, 'anna:active'],
    ],
    [
      'a store that did not answer keeps the last known state, never damaged or expired',
      status(true, row('anna', true, 'active')),
      status(false, row('anna', true, 'saved', STORE)),
      false,
      [true, 'anna:active'],
    ],
    [
      'without a known state the store failure shows what the files tell',
      status(false, row('anna', true, 'saved')),
      status(false, row('anna', true, 'saved', STORE)),
      false,
      [false, 'anna:saved'],
    ],
    [
      'the state of another account before it became active is not kept',
      status(false, row('anna', true, 'active'), row('boris', false, 'not_saved')),
      status(false, row('anna', false, 'saved'), row('boris', true, 'saved')),
      true,
      [false, 'anna:saved', 'boris:saved'],
    ],
    [
      'a checked answer replaces every state',
      status(true, row('anna', true, 'active')),
      status(false, row('anna', true, 'expired')),
      false,
      [false, 'anna:expired'],
    ],
    [
      'an expired account stays expired while the store does not answer',
      status(false, row('anna', true, 'expired')),
      status(false, row('anna', true, 'saved', STORE)),
      false,
      [false, 'anna:expired'],
    ],
  ])('%s', (_name, previous, answer, filesOnly, expected) => {
    expect(statesOf(mergeAuthStatus(previous, answer, filesOnly))).toEqual(expected);
  });

  test('the store text stays on its row', () => {
    const merged = mergeAuthStatus(status(true, row('anna', true, 'active')), status(false, row('anna', true, 'saved', STORE)), false);
    expect(merged.accounts[0]!.session_error).toBe(STORE);
  });

  test.each([
    ['nothing shown yet', null, { reload: 1, checked: false }, true],
    ['the check after the files of one reload', { reload: 1, checked: false }, { reload: 1, checked: true }, true],
    ['the files after the check of one reload', { reload: 1, checked: true }, { reload: 1, checked: false }, false],
    ['a check that waited past a later reload', { reload: 2, checked: false }, { reload: 1, checked: true }, false],
    ['a later reload from the files', { reload: 1, checked: true }, { reload: 2, checked: false }, true],
  ])('answerApplies: %s', (_name, shown, arrived, expected) => {
    expect(answerApplies(shown, arrived)).toBe(expected);
  });
});

describe('installs', () => {
  const job = (patch: Partial<InstallJob>): InstallJob => ({
    id: 'j',
    title: 't',
    subtitle: 's',
    phase: 'queue',
    percent: 0,
    message: 'm',
    status: 'queued',
    error: null,
    created_at: 1,
    kind: 'install',
    retryable: true,
    ...patch,
  });

  test.each([
    ['export', 'running', 'Загрузка'],
    ['export', 'done', 'Сохранено'],
    ['install', 'running', 'Выполняется'],
    ['open_exports', 'done', 'Установлено'],
    ['install', 'cancelled', 'Отменено'],
    ['export', 'failed', 'Ошибка'],
  ])('%s %s reads %s', (kind, status, label) => {
    expect(jobStatusLabel(kind, status)).toBe(label);
  });

  test.each([
    [0.5, 'Выполняется · 1%'],
    [2.5, 'Выполняется · 3%'],
    [null, 'Выполняется · 0%'],
    [250, 'Выполняется · 100%'],
  ])('percent %s', (percent, line) => {
    expect(statusLine(job({ status: 'running', percent }))).toBe(line);
  });

  test('the shown text is the friendly error, or the backend text with detailed errors', () => {
    expect(shownText(job({ error: '  timed out  ' }))).toBe(
      'Операция заняла слишком много времени. Проверьте подключение и повторите попытку.',
    );
    setDetailedErrors(true);
    expect(shownText(job({ error: '  timed out  ' }))).toBe('timed out');
    expect(shownText(job({ error: '' }))).toBe('m');
  });

  test('an event patches its job in place; an unknown id asks for a reload', () => {
    const jobs = [job({ id: 'a' }), job({ id: 'b', title: 'B' })];
    const event = { job_id: 'b', phase: 'download', percent: 40, message: 'x', status: 'running', error: null };
    expect(applyProgress(jobs, event)).toEqual([jobs[0], { ...jobs[1], phase: 'download', percent: 40, message: 'x', status: 'running' }]);
    expect(applyProgress(jobs, { ...event, job_id: 'c' })).toBeNull();
  });
});

describe('settings', () => {
  test.each([
    [0, '0 Б'],
    [undefined, '0 Б'],
    [500, '500 Б'],
    [1023, '1023 Б'],
    [1024, '1.0 КБ'],
    [1536, '1.5 КБ'],
    [1048575, '1024.0 КБ'],
    [1073741824, '1.0 ГБ'],
    [2 * 1024 ** 4, '2048.0 ГБ'],
  ])('formatBytes(%s)', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  const ipa = (patch: Partial<CachedIpa>): CachedIpa => ({
    filename: 'a.ipa',
    path: '/c/a.ipa',
    bundle_id: 'ru.a',
    name: 'A',
    version: '1.2',
    size: 2048,
    modified_at: 1,
    device_compatible: true,
    ...patch,
  });

  test.each([
    [{}, 'v1.2 · 2.0 КБ · ru.a · подходит'],
    [{ device_compatible: false }, 'v1.2 · 2.0 КБ · ru.a · iOS ниже'],
    [{ version: '', bundle_id: '', device_compatible: null }, '2.0 КБ'],
    [{ version: null, bundle_id: null }, '2.0 КБ · подходит'],
  ])('detail line %j', (patch, line) => {
    expect(cachedIpaDetail(ipa(patch))).toBe(line);
  });

  test('key modes and the version line', () => {
    const loaded = formFromLoaded({ ...withKeyMode({} as never, 'custom'), ipatool_keychain_mode: 'weird' });
    expect(loaded.ipatool_keychain_mode).toBe('random');
    const custom = { ...loaded, ipatool_keychain_mode: 'custom', ipatool_keychain_passphrase: 'k' };
    expect(withKeyMode(custom, 'random')).not.toHaveProperty('ipatool_keychain_passphrase');
    expect(withKeyMode(custom, 'custom').ipatool_keychain_passphrase).toBe('k');
    expect(versionLine({ version: '1.0.1', build: '1', beta: true })).toBe('Dravin Beta 1.0.1 · build 1');
    expect(versionLine({ version: '2.0', build: '9', beta: false })).toBe('Dravin 2.0 · build 9');
  });

  // The two cache calls of the first load fill the cache section only; their failure is its text.
  test.each([
    ['the same folder', '/home/u/ipa', '/home/u/ipa', false],
    ['the same folder with blanks the backend trims', '/home/u/ipa', '  /home/u/ipa ', false],
    ['another folder', '/home/u/ipa', '/media/ipa', true],
    ['a folder where none was loaded', '', '/media/ipa', true],
  ])('cacheFolderChanged: %s', (_name, listed, saved, expected) => {
    expect(cacheFolderChanged(listed, saved)).toBe(expected);
  });

  describe('cache section after the first load', () => {
    const blank = 'Папка загрузок IPA в настройках должна быть полным путём к папке. Исправьте её на странице «Настройки».';
    const denied = 'Permission denied (os error 13)';
    const answered = <T,>(value: T): PromiseSettledResult<T> => ({ status: 'fulfilled', value });
    const refused = (text: string): PromiseSettledResult<never> => ({ status: 'rejected', reason: new Error(text) });
    const listed = [ipa({})];

    test.each([
      ['both answered', answered(2048), answered(listed), { sizeText: '2.0 КБ', cached: listed, error: '' }],
      ['a blank or relative folder: both refused', refused(blank), refused(blank), { sizeText: '—', cached: [], error: blank }],
      [
        'a folder that cannot be listed',
        refused(denied),
        refused(denied),
        { sizeText: '—', cached: [], error: 'Недостаточно прав для выполнения операции. Проверьте доступ к файлу или папке.' },
      ],
      ['only the listing fails: the size stays', answered(1536), refused(blank), { sizeText: '1.5 КБ', cached: [], error: blank }],
      ['only the size fails: the list stays', refused(blank), answered(listed), { sizeText: '—', cached: listed, error: blank }],
    ])('%s', (_name, size, list, view) => {
      expect(cacheViewFromLoad(size as PromiseSettledResult<number>, list as PromiseSettledResult<CachedIpa[]>)).toEqual(view);
    });
  });
});
