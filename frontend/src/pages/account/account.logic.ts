// Pure rules of the Account page.
import type { AccountStatus, AuthStatus } from '../../api/records';
import { TWO_FACTOR_PREFIX } from '../../shell/errors';

export const TWO_FACTOR_MARKERS = [
  'dravin_2fa_required',
  '2fa',
  'two-factor',
  'two factor',
  'auth-code',
  'verification code',
  'secondary authentication',
  'mfa',
  'enter the code',
  'код подтверждения',
  'код 2fa',
] as const;

export const TEXTS = {
  connecting: 'Подключаем Apple ID…',
  checkingCode: 'Проверяем код подтверждения…',
  added: 'Apple ID добавлен и выбран для установок',
  codeAsked: 'Введите 6-значный код подтверждения (Apple мог отправить новый код).',
  codeTooShort: 'Введите 6-значный код подтверждения.',
  resending: 'Запрашиваем новый код...',
  resent: 'Новый код отправлен. Проверьте SMS или push-уведомление на доверенном устройстве.',
  resendFailed: 'Не удалось запросить новый код. Попробуйте ещё раз.',
  removed: 'Аккаунт удалён',
  cookieLock:
    'ipatool занят или остался lock-файл. Dravin попробовал очистить его автоматически — повторите вход через минуту.',
  wrongPassword: 'Неверный Apple ID или пароль.',
  signInAgainSuffix: ' Войдите снова через форму ниже — Apple может запросить код 2FA.',
} as const;

export const signInAgainPrompt = (email: string): string =>
  `Введите пароль для ${email}. Если Apple запросит — понадобится код 2FA.`;
export const switchedText = (email: string): string => `Активный аккаунт: ${email}`;

// A map, so that names such as "constructor" are no labels.
const SESSION_STATE_LABELS = new Map<string, string>([
  ['active', 'Активна'],
  ['saved', 'Сессия сохранена'],
  ['expired', 'Истекла'],
  ['needs_2fa', 'Нужен 2FA'],
  ['damaged', 'Повреждена'],
  ['not_saved', 'Не сохранена'],
]);

export function sessionStateLabel(state: unknown): string {
  return typeof state === 'string' ? (SESSION_STATE_LABELS.get(state) ?? '—') : '—';
}

export function asksForSecondFactor(text: string): boolean {
  const lower = text.toLowerCase();
  return TWO_FACTOR_MARKERS.some((marker) => lower.includes(marker));
}

export function accountErrorText(text: string): string {
  if (text.startsWith(TWO_FACTOR_PREFIX)) return text.slice(TWO_FACTOR_PREFIX.length).trim();
  const lower = text.toLowerCase();
  if (['cookies.lock', 'cannot acquire lock', 'file locked'].some((needle) => lower.includes(needle))) {
    return TEXTS.cookieLock;
  }
  if (lower.includes('incorrect') && (lower.includes('password') || lower.includes('account'))) return TEXTS.wrongPassword;
  if (lower.includes('код 2fa') || (lower.includes('неверный') && lower.includes('код'))) return text;
  if (text.includes('Сессия для') && text.includes('не сохранена')) return text + TEXTS.signInAgainSuffix;
  return text;
}

/** Whether a failed switch sends the user to sign in again. */
export function switchAsksForSignIn(text: string): boolean {
  return ['Войдите', '2FA', 'устарела'].some((needle) => text.includes(needle));
}

export type StatusTone = 'emerald' | 'amber' | 'rose';

export function statusTone(status: string): StatusTone {
  if (['добавлен', 'Активный аккаунт', 'удалён'].some((needle) => status.includes(needle))) return 'emerald';
  if (status.includes('код') || status.includes('доверенного')) return 'amber';
  return 'rose';
}

/** Only the digits 0 to 9, at most six of them. */
export function codeDigits(value: string): string {
  return value.replace(/[^0-9]/g, '').slice(0, 6);
}

export interface RowActions {
  select: boolean;
  signInAgain: boolean;
}

export function rowActions(account: { active: boolean; session_state: unknown }): RowActions {
  const state = account.session_state;
  const usable = state === 'saved' || state === 'active';
  const broken = state === 'not_saved' || state === 'expired' || state === 'damaged' || state === 'needs_2fa';
  return { select: !account.active && usable, signInAgain: (!account.active && usable) || broken };
}

/**
 * Whether a row's state in an answer was not told by the client: the active account of an
 * answer from the files alone (the client is not asked), or an account whose check failed
 * because the credential store did not answer.
 */
function unchecked(account: AccountStatus, filesOnly: boolean): boolean {
  return typeof account.session_error === 'string' || (filesOnly && account.active && account.session_state === 'saved');
}

/**
 * The list after an answer of get_auth_status. A row whose state the answer could not check
 * keeps the state it last showed as the active account; every other row is the answer's.
 */
export function mergeAuthStatus(previous: AuthStatus, answer: AuthStatus, filesOnly: boolean): AuthStatus {
  let keptActive = false;
  const accounts = answer.accounts.map((account) => {
    if (!unchecked(account, filesOnly)) return account;
    const before = previous.accounts.find((row) => row.email === account.email && row.active);
    if (!before || !account.active) return account;
    if (before.session_state === 'active') keptActive = true;
    return { ...account, session_state: before.session_state };
  });
  return { ...answer, authenticated: answer.authenticated === true || (keptActive && previous.authenticated), accounts };
}

/** Which answer of get_auth_status the list shows: each reload asks twice. */
export interface StatusAnswer {
  /** The reload that asked, counted from 1 as the page asks. */
  reload: number;
  /** Whether the client's session check was made (false: the files alone). */
  checked: boolean;
}

/**
 * Whether an answer replaces the one shown. A later reload always wins, so that an answer that
 * waited on the credential store never brings back a row removed since; within one reload the
 * checked answer wins over the one from the files.
 */
export function answerApplies(shown: StatusAnswer | null, arrived: StatusAnswer): boolean {
  if (!shown) return true;
  if (arrived.reload !== shown.reload) return arrived.reload > shown.reload;
  return arrived.checked && !shown.checked;
}
