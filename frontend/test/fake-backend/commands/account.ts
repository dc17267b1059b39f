// Apple ID sign-in with the second factor, the saved accounts, switching and removal.
import type { AccountStatus, AuthStatus, SessionState } from '../../../src/api/records';
import type { FakeBackend } from '../backend';
import { CommandFailure, type CommandModule } from '../types';

export const TWO_FACTOR_REQUIRED =
  'DRAVIN_2FA_REQUIRED: Apple запросил код подтверждения. Введите 6 цифр с доверенного устройства.';
export const WRONG_PASSWORD = 'Неверный Apple ID или пароль.';
export const WRONG_CODE =
  'Неверный или устаревший код 2FA. Введите новый код (Apple обычно присылает свежий) и попробуйте снова.';

export interface FakeAppleId {
  email: string;
  password: string;
  /** The code Apple expects; none when the Apple ID asks for no second factor. */
  code?: string;
}

export interface AccountState {
  /** The Apple IDs that can sign in. */
  known: FakeAppleId[];
  /** The stored accounts, in stored order. */
  accounts: { email: string; session_state: SessionState | string; added_at: number }[];
  active: string | null;
  /** A failure text for switching to this e-mail. */
  switchFailures: Record<string, string>;
  /**
   * The session check of the active account, which needs the credential store: it answers,
   * it waits until this is set to "answers" (a keyring that does not answer), or the store
   * fails with this text.
   */
  sessionCheck: 'answers' | 'waits' | { storeFailure: string };
}

export function defaultAccountState(): AccountState {
  return { known: [], accounts: [], active: null, switchFailures: {}, sessionCheck: 'answers' };
}

async function storeAnswered(backend: FakeBackend): Promise<void> {
  while (backend.state.account.sessionCheck === 'waits') await new Promise((resolve) => setTimeout(resolve, 20));
}

// As the native side answers: the active account's state comes from the client's check, which
// is skipped for "check_session": false and cannot be made while the store fails.
async function authStatus(backend: FakeBackend, checkSession: boolean): Promise<AuthStatus> {
  if (checkSession) await storeAnswered(backend);
  const state = backend.state.account;
  const check = state.sessionCheck;
  const accounts: AccountStatus[] = state.accounts.map((account) => {
    const active = account.email === state.active;
    const saved = account.session_state !== 'not_saved';
    const status: AccountStatus = {
      email: account.email,
      active,
      session_saved: saved,
      session_state: account.session_state,
      added_at: account.added_at,
    };
    if (active && saved && !checkSession) status.session_state = 'saved';
    if (active && saved && checkSession && typeof check === 'object') {
      status.session_state = 'saved';
      status.session_error = check.storeFailure;
    }
    return status;
  });
  const active = accounts.find((account) => account.active);
  return { authenticated: active?.session_state === 'active', email: state.active, accounts };
}

function makeActive(backend: FakeBackend, email: string): void {
  const state = backend.state.account;
  for (const account of state.accounts) {
    if (account.email === state.active && account.session_state === 'active') account.session_state = 'saved';
  }
  state.active = email;
  const account = state.accounts.find((candidate) => candidate.email === email);
  if (account) account.session_state = 'active';
}

export const accountCommands: CommandModule = {
  get_auth_status: (args, backend) => authStatus(backend, args.check_session !== false),

  login_apple: (args, backend) => {
    const input = (args.input ?? {}) as { email?: string; password?: string; two_factor_code?: string | null; resend_code?: boolean };
    const email = String(input.email ?? '').trim().toLowerCase();
    if (email === '') throw new CommandFailure('Введите Apple ID');
    const code = typeof input.two_factor_code === 'string' ? input.two_factor_code.trim() : '';
    if (!input.password && code === '') throw new CommandFailure('Введите Apple ID и пароль');
    const known = backend.state.account.known.find((candidate) => candidate.email === email);
    if (!known || known.password !== input.password) throw new CommandFailure(WRONG_PASSWORD);
    if (known.code !== undefined) {
      if (code === '') {
        if (input.resend_code === true) return null;
        throw new CommandFailure(TWO_FACTOR_REQUIRED);
      }
      if (code !== known.code) throw new CommandFailure(WRONG_CODE);
    }
    const state = backend.state.account;
    if (!state.accounts.some((account) => account.email === email)) {
      state.accounts.push({ email, session_state: 'saved', added_at: 1_760_000_000 });
      state.accounts.sort((a, b) => (a.email < b.email ? -1 : a.email > b.email ? 1 : 0));
    }
    makeActive(backend, email);
    return null;
  },

  switch_apple_account: (args, backend) => {
    const email = String((args.input as { email?: unknown } | undefined)?.email ?? '').trim().toLowerCase();
    if (email === '') throw new CommandFailure('Укажите Apple ID');
    const state = backend.state.account;
    const failure = state.switchFailures[email];
    if (failure !== undefined) throw new CommandFailure(failure);
    if (!state.accounts.some((account) => account.email === email)) throw new CommandFailure('Аккаунт не найден в списке');
    makeActive(backend, email);
    return null;
  },

  remove_apple_account: (args, backend) => {
    const email = String((args.input as { email?: unknown } | undefined)?.email ?? '').trim().toLowerCase();
    if (email === '') throw new CommandFailure('Укажите Apple ID');
    const state = backend.state.account;
    state.accounts = state.accounts.filter((account) => account.email !== email);
    if (state.active === email) {
      state.active = null;
      const next = state.accounts[0];
      if (next) makeActive(backend, next.email);
    }
    return null;
  },
};
