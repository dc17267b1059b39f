// The Account page in Chromium against the fake backend.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { FakeBackendOptions } from '../fake-backend';
import { defaultAccountState, type AccountState } from '../fake-backend/commands/account';
import { MISSING_CLIENT_TEXT } from '../../src/shell/errors';
import { calls, LOOKS, pageSession, screenshot } from './page-session';

const session = pageSession();

const PASSWORD = 'Secr3t-Pa55word!';
const ANNA = 'anna@icloud.com';
const BORIS = 'boris@icloud.com';

function accountBackend(account: Partial<AccountState>, extra: FakeBackendOptions = {}): FakeBackendOptions {
  return { ...extra, state: { account: { ...defaultAccountState(), ...account }, ...extra.state } };
}

const twoAccounts = (): Partial<AccountState> => ({
  known: [
    { email: ANNA, password: PASSWORD },
    { email: BORIS, password: PASSWORD },
  ],
  accounts: [
    { email: ANNA, session_state: 'active', added_at: 1 },
    { email: BORIS, session_state: 'saved', added_at: 2 },
  ],
  active: ANNA,
});

const status = (page: Page) => page.getByTestId('account-status');
const rows = (page: Page) => page.getByTestId('account-row');

async function signIn(page: Page, email: string, password: string): Promise<void> {
  await page.locator('input[name="email"]').fill(email);
  await page.locator('input[name="password"]').fill(password);
  await page.locator('[data-testid="credentials-form"] button[type="submit"]').click();
}

// The status asks that make the client's session check (each reload also asks the files alone).
const statusChecks = async (page: Page) =>
  (await calls(page, 'get_auth_status')).filter((call) => call.args.check_session !== false);

async function loginInputs(page: Page): Promise<unknown[]> {
  return (await calls(page, 'login_apple')).map((call) => call.args.input);
}

describe('sign-in', () => {
  test('a wrong password keeps the credentials step and shows the text in rose', async () => {
    const page = await session.open('/account', accountBackend({ known: [{ email: ANNA, password: PASSWORD }] }));
    expect(await page.locator('#account-login-form h2').textContent()).toBe('Войти в Apple ID');
    await signIn(page, ANNA, 'wrong');
    await expect.poll(() => status(page).textContent()).toBe('Неверный Apple ID или пароль.');
    expect(await status(page).getAttribute('data-tone')).toBe('rose');
    expect(await page.locator('input[name="email"]').inputValue()).toBe(ANNA);
    expect(await page.locator('input[name="password"]').inputValue()).toBe('wrong');
    expect(await loginInputs(page)).toEqual([{ email: ANNA, password: 'wrong', two_factor_code: null }]);
  });

  test('a code request, a new code, a wrong code, then the right code', async () => {
    const page = await session.open(
      '/account',
      accountBackend({ known: [{ email: ANNA, password: PASSWORD, code: '246810' }] }),
    );
    await signIn(page, ANNA, PASSWORD);
    const codeField = page.locator('input[name="code"]');
    await codeField.waitFor();
    expect(await status(page).textContent()).toBe('Введите 6-значный код подтверждения (Apple мог отправить новый код).');
    expect(await status(page).getAttribute('data-tone')).toBe('amber');
    expect(await page.getByTestId('code-form').innerText()).toContain(`Код подтверждения для ${ANNA}.`);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('name'))).toBe('code');

    const confirm = page.getByRole('button', { name: 'Подтвердить' });
    await codeField.pressSequentially('12 3-4a');
    expect(await codeField.inputValue()).toBe('1234');
    expect(await confirm.isDisabled()).toBe(true);

    await page.getByRole('button', { name: 'Запросить новый код' }).click();
    await expect.poll(() => status(page).textContent()).toBe(
      'Новый код отправлен. Проверьте SMS или push-уведомление на доверенном устройстве.',
    );
    expect(await codeField.inputValue()).toBe('');

    await codeField.fill('٣1111119');
    expect(await codeField.inputValue()).toBe('111111');
    await confirm.click();
    await expect.poll(() => status(page).textContent()).toContain('Неверный или устаревший код 2FA.');
    expect(await codeField.inputValue()).toBe('');

    await codeField.fill('246810');
    await codeField.press('Enter');
    await expect.poll(() => status(page).textContent()).toBe('Apple ID добавлен и выбран для установок');
    expect(await status(page).getAttribute('data-tone')).toBe('emerald');
    await rows(page).first().waitFor();
    expect(await rows(page).allInnerTexts()).toEqual([`${ANNA}\nАктивна`]);
    expect(await page.locator('input[name="email"]').inputValue()).toBe('');
    expect(await page.locator('#account-login-form h2').textContent()).toBe('Добавить Apple ID');

    expect(await loginInputs(page)).toEqual([
      { email: ANNA, password: PASSWORD, two_factor_code: null },
      { email: ANNA, password: PASSWORD, two_factor_code: null, resend_code: true },
      { email: ANNA, password: PASSWORD, two_factor_code: '111111' },
      { email: ANNA, password: PASSWORD, two_factor_code: '246810' },
    ]);
  });

  test('"Назад" keeps the e-mail and drops the password', async () => {
    const page = await session.open('/account', accountBackend({ known: [{ email: ANNA, password: PASSWORD, code: '246810' }] }));
    await signIn(page, ANNA, PASSWORD);
    await page.getByRole('button', { name: 'Назад' }).click();
    expect(await page.locator('input[name="email"]').inputValue()).toBe(ANNA);
    expect(await page.locator('input[name="password"]').inputValue()).toBe('');
    expect(await page.getByTestId('account-status').count()).toBe(0);
  });

  test('the password reaches login_apple and nothing else', async () => {
    const consoleLines: string[] = [];
    const page = await session.open('/account', accountBackend({ known: [{ email: ANNA, password: PASSWORD, code: '246810' }] }));
    page.on('console', (message) => consoleLines.push(message.text()));
    await page.getByRole('button', { name: 'Показать пароль' }).click();
    await signIn(page, ANNA, PASSWORD);
    await page.locator('input[name="code"]').fill('246810');
    await page.getByRole('button', { name: 'Подтвердить' }).click();
    await expect.poll(() => status(page).textContent()).toBe('Apple ID добавлен и выбран для установок');
    await page.locator('aside a', { hasText: 'Настройки' }).click();
    await page.locator('aside a', { hasText: 'Аккаунт' }).click();

    const everyCall = await calls(page);
    const carrying = everyCall.filter((call) => JSON.stringify(call.args).includes(PASSWORD)).map((call) => call.cmd);
    expect(carrying).toEqual(['login_apple', 'login_apple']);
    const stored = await page.evaluate(() => JSON.stringify([{ ...sessionStorage }, { ...localStorage }, document.cookie]));
    expect(stored).not.toContain(PASSWORD);
    expect(consoleLines.join('\n')).not.toContain(PASSWORD);
    // The page left and came back: the form starts empty.
    expect(await page.locator('input[name="password"]').inputValue()).toBe('');
  });
});

describe('feedback', () => {
  // Whether the element lies wholly inside the scrolling content area.
  const inView = (page: Page) =>
    status(page).evaluate((line) => {
      const area = document.querySelector('main')!.getBoundingClientRect();
      const box = line.getBoundingClientRect();
      return box.top >= area.top && box.bottom <= area.bottom;
    });
  const toTop = (page: Page) => page.evaluate(() => document.querySelector('main')!.scrollTo({ top: 0, behavior: 'instant' }));

  test('at 1180 × 760 every new status text is brought into view, also after the list grows above it', async () => {
    const saved = ['boris', 'vera', 'gleb'].map((name, index) => ({ email: `${name}@icloud.com`, session_state: 'saved', added_at: index + 1 }));
    const page = await session.open(
      '/account',
      accountBackend({ known: [{ email: ANNA, password: PASSWORD, code: '246810' }], accounts: saved, active: saved[0]!.email }),
    );
    expect(page.viewportSize()).toEqual({ width: 1180, height: 760 });
    await expect.poll(() => rows(page).count()).toBe(3);

    await signIn(page, ANNA, 'wrong');
    await expect.poll(() => status(page).textContent()).toBe('Неверный Apple ID или пароль.');
    await expect.poll(() => inView(page)).toBe(true);

    await toTop(page);
    expect(await inView(page)).toBe(false);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.locator('[data-testid="credentials-form"] button[type="submit"]').click();
    await expect.poll(() => status(page).textContent()).toBe('Введите 6-значный код подтверждения (Apple мог отправить новый код).');
    await expect.poll(() => inView(page)).toBe(true);

    await toTop(page);
    await page.locator('input[name="code"]').fill('246810');
    await page.getByRole('button', { name: 'Подтвердить' }).click();
    await expect.poll(() => rows(page).count()).toBe(4);
    expect(await status(page).textContent()).toBe('Apple ID добавлен и выбран для установок');
    await expect.poll(() => inView(page)).toBe(true);
  });

  test('the submit buttons show the spinning 16 px loader while busy', async () => {
    const page = await session.open('/account', accountBackend({ known: [{ email: ANNA, password: PASSWORD, code: '246810' }] }));
    const loader = (form: string) =>
      page.locator(`[data-testid="${form}"] button[type="submit"]`).evaluate((button) => {
        const icon = button.querySelector('svg');
        return {
          disabled: (button as HTMLButtonElement).disabled,
          spinning: icon?.classList.contains('animate-spin') ?? false,
          size: icon?.getAttribute('width'),
          animation: icon ? getComputedStyle(icon).animationName : null,
        };
      });
    const busyLoader = { disabled: true, spinning: true, size: '16', animation: 'spin' };
    const holdSignIn = () =>
      page.evaluate(() => {
        (window as unknown as { __held: unknown }).__held = window.__fakeBackend!.hold('login_apple');
      });
    const releaseSignIn = () => page.evaluate(() => (window as unknown as { __held: { release(): void } }).__held.release());
    await holdSignIn();
    await signIn(page, ANNA, PASSWORD);
    await expect.poll(() => loader('credentials-form')).toEqual(busyLoader);
    await releaseSignIn();
    await page.locator('input[name="code"]').fill('246810');
    expect((await loader('code-form')).spinning).toBe(false);
    await holdSignIn();
    await page.getByRole('button', { name: 'Подтвердить' }).click();
    await expect.poll(() => loader('code-form')).toEqual(busyLoader);
    await releaseSignIn();
  });
});

describe('saved accounts', () => {
  test('each session state offers its buttons and label', async () => {
    const page = await session.open(
      '/account',
      accountBackend({
        accounts: [
          { email: 'a@x.ru', session_state: 'expired', added_at: 1 },
          { email: 'b@x.ru', session_state: 'saved', added_at: 1 },
          { email: 'c@x.ru', session_state: 'needs_2fa', added_at: 1 },
          { email: 'd@x.ru', session_state: 'mystery', added_at: 1 },
        ],
        active: 'a@x.ru',
      }),
    );
    await rows(page).first().waitFor();
    const shown = await rows(page).evaluateAll((elements) =>
      elements.map((row) => [row.querySelector('div')!.innerText, [...row.querySelectorAll('button')].map((b) => b.innerText || b.getAttribute('aria-label'))]),
    );
    expect(shown).toEqual([
      ['a@x.ru\nИстекла', ['Войти снова', 'Удалить a@x.ru']],
      ['b@x.ru\nСессия сохранена', ['Выбрать', 'Войти снова', 'Удалить b@x.ru']],
      ['c@x.ru\nНужен 2FA', ['Войти снова', 'Удалить c@x.ru']],
      ['d@x.ru\n—', ['Удалить d@x.ru']],
    ]);
    // The active account's session is expired: no badge.
    expect(await page.getByText('Активен', { exact: true }).count()).toBe(0);
  });

  test('switching makes the other account active', async () => {
    const page = await session.open('/account', accountBackend(twoAccounts()));
    await expect.poll(() => page.getByText('Активен', { exact: true }).count()).toBe(1);
    await rows(page).nth(1).getByRole('button', { name: 'Выбрать' }).click();
    await expect.poll(() => status(page).textContent()).toBe(`Активный аккаунт: ${BORIS}`);
    await expect.poll(() => rows(page).allInnerTexts()).toEqual([
      `${ANNA}\nСессия сохранена\nВыбрать\nВойти снова`,
      `${BORIS}\nАктивна`,
    ]);
    expect((await calls(page, 'switch_apple_account')).map((call) => call.args)).toEqual([{ input: { email: BORIS } }]);
    expect((await statusChecks(page)).length).toBe(2);
  });

  test('a switch to an unsaved session asks for the password of that account', async () => {
    const state = twoAccounts();
    state.switchFailures = { [BORIS]: `Сессия для ${BORIS} не сохранена. Войдите в этот Apple ID снова.` };
    const page = await session.open('/account', accountBackend(state));
    await rows(page).nth(1).getByRole('button', { name: 'Выбрать' }).click();
    await expect.poll(() => status(page).textContent()).toBe(
      `Введите пароль для ${BORIS}. Если Apple запросит — понадобится код 2FA.`,
    );
    expect(await page.locator('input[name="email"]').inputValue()).toBe(BORIS);
    expect((await statusChecks(page)).length).toBe(1);
  });

  test('removing the active account, which stands in the open code step', async () => {
    const state = twoAccounts();
    state.known = [{ email: ANNA, password: PASSWORD, code: '246810' }];
    const page = await session.open('/account', accountBackend(state));
    await rows(page).first().waitFor();
    await signIn(page, ANNA, PASSWORD);
    await page.getByTestId('code-form').waitFor();
    await page.getByRole('button', { name: `Удалить ${ANNA}` }).click();
    await expect.poll(() => status(page).textContent()).toBe('Аккаунт удалён');
    expect(await status(page).getAttribute('data-tone')).toBe('emerald');
    expect(await page.getByTestId('credentials-form').count()).toBe(1);
    expect(await page.locator('input[name="email"]').inputValue()).toBe(ANNA);
    await expect.poll(() => rows(page).allInnerTexts()).toEqual([`${BORIS}\nАктивна`]);
    expect((await calls(page, 'remove_apple_account')).map((call) => call.args)).toEqual([{ input: { email: ANNA } }]);
  });

  test('a failed removal shows the text without the sign-in sentence and reloads nothing', async () => {
    const text = `Сессия для ${BORIS} не сохранена. Войдите в этот Apple ID снова.`;
    const page = await session.open('/account', accountBackend(twoAccounts(), { failures: { remove_apple_account: text } }));
    await page.getByRole('button', { name: `Удалить ${ANNA}` }).click();
    await expect.poll(() => status(page).textContent()).toBe(text);
    expect((await statusChecks(page)).length).toBe(1);
  });
});

describe('a credential store that does not answer', () => {
  const STORE_TIMEOUT = 'Ошибка хранилища паролей: Timeout was reached';
  const shownRows = (page: Page) =>
    rows(page).evaluateAll((elements) =>
      elements.map((row) => [row.querySelector('div')!.innerText, [...row.querySelectorAll('button')].map((b) => b.innerText || b.getAttribute('aria-label'))]),
    );

  test('while the keyring waits, the saved Apple IDs are listed at once and their state follows', async () => {
    const page = await session.open('/account', accountBackend({ ...twoAccounts(), sessionCheck: 'waits' }));
    await expect.poll(() => shownRows(page)).toEqual([
      [`${ANNA}\nСессия сохранена`, [`Удалить ${ANNA}`]],
      [`${BORIS}\nСессия сохранена`, ['Выбрать', 'Войти снова', `Удалить ${BORIS}`]],
    ]);
    expect(await page.locator('#account-login-form h2').textContent()).toBe('Добавить Apple ID');
    expect(await page.getByText('Активен', { exact: true }).count()).toBe(0);
    await screenshot(page, 'account-keyring-waits');

    await page.evaluate(() => (window.__fakeBackend!.state.account.sessionCheck = 'answers'));
    await expect.poll(() => rows(page).allInnerTexts()).toEqual([
      `${ANNA}\nАктивна`,
      `${BORIS}\nСессия сохранена\nВыбрать\nВойти снова`,
    ]);
    expect(await page.getByText('Активен', { exact: true }).count()).toBe(1);
  });

  test('a store that fails keeps the last known state with the store text, never "Повреждена" or "Истекла"', async () => {
    const page = await session.open('/account', accountBackend(twoAccounts()));
    await expect.poll(() => rows(page).first().innerText()).toBe(`${ANNA}\nАктивна`);
    await page.evaluate((text) => (window.__fakeBackend!.state.account.sessionCheck = { storeFailure: text }), STORE_TIMEOUT);
    await page.getByRole('button', { name: `Удалить ${BORIS}` }).click();
    await expect.poll(() => status(page).textContent()).toBe('Аккаунт удалён');
    await expect.poll(() => page.getByTestId('account-row-error').allInnerTexts()).toEqual([STORE_TIMEOUT]);
    expect(await shownRows(page)).toEqual([[`${ANNA}\nАктивна\n${STORE_TIMEOUT}`, [`Удалить ${ANNA}`]]]);
    await screenshot(page, 'account-store-failed');

    // Opened afresh, nothing was known before: the state is what the files tell.
    const fresh = await session.open(
      '/account',
      accountBackend({ ...twoAccounts(), sessionCheck: { storeFailure: STORE_TIMEOUT } }),
    );
    await expect.poll(() => fresh.getByTestId('account-row-error').count()).toBe(1);
    expect(await rows(fresh).first().innerText()).toBe(`${ANNA}\nСессия сохранена\n${STORE_TIMEOUT}`);
  });

  test.each([
    ['a store time-out is not the network', STORE_TIMEOUT, STORE_TIMEOUT],
    [
      'a missing ipatool names the version and where to put it',
      'ipatool не найден: ipatool. Убедитесь, что приложение собрано корректно или инструмент установлен в системе.',
      MISSING_CLIENT_TEXT,
    ],
  ])('sign-in: %s', async (_name, backendText, shown) => {
    const page = await session.open(
      '/account',
      accountBackend({ known: [{ email: ANNA, password: PASSWORD }] }, { failures: { login_apple: backendText } }),
    );
    await signIn(page, ANNA, PASSWORD);
    await expect.poll(() => status(page).textContent()).toBe(shown);
    expect(await status(page).getAttribute('data-tone')).toBe('rose');
    expect(await page.locator('input[name="password"]').inputValue()).toBe(PASSWORD);
  });
});

describe('looks', () => {
  test.each(LOOKS)('$name', async ({ name, settings }) => {
    const page = await session.open('/account', accountBackend({ ...twoAccounts(), known: [{ email: 'new@icloud.com', password: PASSWORD, code: '1' }] }, { settings }));
    await rows(page).first().waitFor();
    await signIn(page, 'new@icloud.com', PASSWORD);
    await page.getByTestId('code-form').waitFor();
    await screenshot(page, `account-${name}`, 1000);
    if (name !== 'dark') return;
    const empty = await session.open('/account', accountBackend({}, { settings }));
    await empty.locator('input[name="email"]').fill('name@icloud.com');
    await screenshot(empty, `account-empty-${name}`);
  });

  test('no page met a problem', () => session.expectNoProblems());
});
