import { CircleCheck, CircleUser, Eye, EyeOff, KeyRound, LoaderCircle, LogOut, Plus, ShieldCheck, Trash, X } from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { AccountStatus, AuthStatus, LoginInput } from '../../api/records';
import { callCommand, errorText } from '../../shell/call-command';
import { PageHeader } from '../../shell/PageHeader';
import { useAlive } from '../../shell/use-alive';
import {
  accountErrorText,
  answerApplies,
  asksForSecondFactor,
  codeDigits,
  mergeAuthStatus,
  rowActions,
  sessionStateLabel,
  signInAgainPrompt,
  statusTone,
  switchAsksForSignIn,
  switchedText,
  TEXTS,
  type StatusAnswer,
  type StatusTone,
} from './account.logic';

type Step = 'credentials' | 'two_factor';

const NO_ACCOUNTS: AuthStatus = { authenticated: false, accounts: [] };
const LOGIN_FORM_ID = 'account-login-form';

const TONE_CLASSES: Record<StatusTone, string> = {
  emerald: 'border-emerald-400/15 text-emerald-300',
  amber: 'border-amber-400/15 text-amber-200',
  rose: 'border-rose-400/15 text-rose-300',
};

function scrollBehaviour(): ScrollBehavior {
  return document.documentElement.classList.contains('lite-simple-scrolling') ? 'auto' : 'smooth';
}

function scrollToLoginForm(): void {
  document.getElementById(LOGIN_FORM_ID)?.scrollIntoView({ block: 'start', behavior: scrollBehaviour() });
}

function AccountRow({
  account,
  busy,
  onSwitch,
  onSignInAgain,
  onRemove,
}: {
  account: AccountStatus;
  busy: boolean;
  onSwitch: () => void;
  onSignInAgain: () => void;
  onRemove: () => void;
}) {
  const actions = rowActions(account);
  const small = 'btn-secondary px-3 py-1.5 text-[11px]';
  return (
    <div
      data-testid="account-row"
      class={`flex items-center gap-4 rounded-xl border p-4 ${
        account.active ? 'border-emerald-400/20 bg-emerald-400/[0.04]' : 'border-white/[0.06] bg-black/10'
      }`}
    >
      <div class="min-w-0 flex-1">
        <div class="truncate text-sm font-semibold text-slate-100" title={account.email}>
          {account.email}
        </div>
        <div class="mt-0.5 text-[11px] text-slate-600">{sessionStateLabel(account.session_state)}</div>
        {typeof account.session_error === 'string' ? (
          <div class="mt-1 text-[11px] text-rose-300" data-testid="account-row-error">
            {errorText(account.session_error)}
          </div>
        ) : null}
      </div>
      <div class="flex shrink-0 items-center gap-2">
        {actions.select ? (
          <button type="button" class={small} disabled={busy} onClick={onSwitch}>
            Выбрать
          </button>
        ) : null}
        {actions.signInAgain ? (
          <button type="button" class={small} disabled={busy} onClick={onSignInAgain}>
            Войти снова
          </button>
        ) : null}
        <button
          type="button"
          class="btn-secondary px-2.5 py-1.5 text-rose-300 hover:text-rose-200"
          disabled={busy}
          aria-label={`Удалить ${account.email}`}
          onClick={onRemove}
        >
          {account.active ? <LogOut size={14} /> : <Trash size={14} />}
        </button>
      </div>
    </div>
  );
}

export function AccountPage() {
  const alive = useAlive();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [step, setStep] = useState<Step>('credentials');
  const [passwordShown, setPasswordShown] = useState(false);
  const [busy, setBusyState] = useState(false);
  const [status, setStatus] = useState('');
  const [auth, setAuth] = useState<AuthStatus>(NO_ACCOUNTS);
  // Mirrors of the state for continuations that run after an answer, and for the busy guard,
  // which must hold before the next render.
  const latest = useRef({ email, step, busy });
  latest.current.email = email;
  latest.current.step = step;
  const reloads = useRef(0);
  const shownAnswer = useRef<StatusAnswer | null>(null);
  const codeField = useRef<HTMLInputElement>(null);
  const statusLine = useRef<HTMLParagraphElement>(null);

  function setBusy(value: boolean): void {
    latest.current.busy = value;
    setBusyState(value);
  }

  async function askStatus(asked: StatusAnswer): Promise<void> {
    try {
      const answer = await callCommand<AuthStatus>('get_auth_status', asked.checked ? undefined : { check_session: false });
      if (!alive() || !answer || !Array.isArray(answer.accounts) || !answerApplies(shownAnswer.current, asked)) return;
      shownAnswer.current = asked;
      setAuth((current) => mergeAuthStatus(current, answer, !asked.checked));
    } catch {
      // The list stays as it was.
    }
  }

  // The saved Apple IDs come from the files at once; the session check, which waits on the
  // credential store while a keyring does not answer, follows whenever it answers.
  async function reload(): Promise<void> {
    reloads.current += 1;
    const reload = reloads.current;
    const fromFiles = askStatus({ reload, checked: false });
    void askStatus({ reload, checked: true });
    await fromFiles;
  }

  function reset(): void {
    setStep('credentials');
    setCode('');
    setPassword('');
    setStatus('');
  }

  async function signIn(twoFactorCode: string | null): Promise<void> {
    if (latest.current.busy) return;
    setBusy(true);
    setStatus(twoFactorCode === null ? TEXTS.connecting : TEXTS.checkingCode);
    const input: LoginInput = { email, password, two_factor_code: twoFactorCode };
    try {
      await callCommand('login_apple', { input });
      if (!alive()) return;
      setPassword('');
      setCode('');
      setEmail('');
      setStep('credentials');
      setStatus(TEXTS.added);
      await reload();
    } catch (failure) {
      if (!alive()) return;
      const text = errorText(failure);
      if (twoFactorCode === null && asksForSecondFactor(text)) {
        setStep('two_factor');
        setCode('');
        setStatus(TEXTS.codeAsked);
      } else {
        setStatus(accountErrorText(text));
        if (twoFactorCode !== null) setCode('');
      }
    }
    if (alive()) setBusy(false);
  }

  function submitCode(): void {
    if (latest.current.busy) return;
    const trimmed = code.trim();
    if (trimmed.length < 6) {
      setStatus(TEXTS.codeTooShort);
      return;
    }
    void signIn(trimmed);
  }

  async function resendCode(): Promise<void> {
    if (latest.current.busy) return;
    setBusy(true);
    setStatus(TEXTS.resending);
    setCode('');
    const input: LoginInput = { email, password, two_factor_code: null, resend_code: true };
    try {
      await callCommand('login_apple', { input });
      if (alive()) setStatus(TEXTS.resent);
    } catch (failure) {
      if (alive()) setStatus(accountErrorText(errorText(failure)) || TEXTS.resendFailed);
    }
    if (alive()) setBusy(false);
  }

  function signInAgain(account: string): void {
    reset();
    setEmail(account);
    setStatus(signInAgainPrompt(account));
    // After the render that shows the credentials form.
    requestAnimationFrame(scrollToLoginForm);
  }

  async function switchTo(account: string): Promise<void> {
    setBusy(true);
    setStatus('');
    try {
      await callCommand('switch_apple_account', { input: { email: account } });
      if (!alive()) return;
      setStatus(switchedText(account));
      await reload();
    } catch (failure) {
      if (!alive()) return;
      const text = accountErrorText(errorText(failure));
      setStatus(text);
      if (switchAsksForSignIn(text)) signInAgain(account);
    }
    if (alive()) setBusy(false);
  }

  async function remove(account: string): Promise<void> {
    setBusy(true);
    setStatus('');
    try {
      await callCommand('remove_apple_account', { input: { email: account } });
      if (!alive()) return;
      if (latest.current.step === 'two_factor' && latest.current.email === account) reset();
      setStatus(TEXTS.removed);
      await reload();
    } catch (failure) {
      if (alive()) setStatus(errorText(failure));
    }
    if (alive()) setBusy(false);
  }

  useEffect(() => {
    void reload();
  }, []);

  // The status line stands below the form, out of sight of a short window once accounts are
  // listed: each new text is brought into view, and again when a reload grows the list above it.
  // Before paint, so that the scroll of "Войти снова" to the form, queued for the next frame,
  // comes after it.
  function showStatus(): void {
    statusLine.current?.scrollIntoView({ block: 'nearest', behavior: scrollBehaviour() });
  }

  useLayoutEffect(() => {
    if (status !== '') showStatus();
  }, [status, auth]);

  useEffect(() => {
    if (step !== 'two_factor') return;
    // Focusing scrolls at once and would cut the status line's scroll short.
    codeField.current?.focus();
    showStatus();
  }, [step]);

  const hasAccounts = auth.accounts.length > 0;
  const spinner = <LoaderCircle size={16} class="animate-spin" />;
  const key = <KeyRound size={16} />;

  return (
    <div class="mx-auto w-full max-w-[48rem] p-7 lg:p-9">
      <PageHeader title="Аккаунт" subtitle="Несколько Apple ID для загрузки и восстановления приложений" />

      {hasAccounts ? (
        <section class="panel mt-8 p-6" data-testid="accounts-panel">
          <div class="flex items-start justify-between gap-4">
            <div>
              <h2 class="text-sm font-bold text-slate-200">Сохранённые Apple ID</h2>
              <p class="mt-1 text-xs text-slate-500">Активный аккаунт используется для установок из каталога.</p>
            </div>
            {auth.authenticated ? (
              <span class="flex items-center gap-1.5 rounded-lg border border-emerald-400/20 bg-emerald-400/10 px-2.5 py-1 text-[10px] font-bold uppercase tracking-wider text-emerald-300">
                <CircleCheck size={12} />
                Активен
              </span>
            ) : null}
          </div>
          <div class="mt-5 flex flex-col gap-2">
            {auth.accounts.map((account, index) => (
              <AccountRow
                key={`${account.email}-${index}`}
                account={account}
                busy={busy}
                onSwitch={() => void switchTo(account.email)}
                onSignInAgain={() => signInAgain(account.email)}
                onRemove={() => void remove(account.email)}
              />
            ))}
          </div>
        </section>
      ) : null}

      <section id={LOGIN_FORM_ID} class={`panel p-6 ${hasAccounts ? 'mt-5' : 'mt-8'}`}>
        <div class="flex items-center gap-3">
          <div class="rounded-xl bg-brand-500/15 p-3 text-brand-300">
            {hasAccounts ? <Plus size={20} /> : <CircleUser size={20} />}
          </div>
          <div>
            <h2 class="font-bold text-slate-100">{hasAccounts ? 'Добавить Apple ID' : 'Войти в Apple ID'}</h2>
            <p class="mt-0.5 text-xs text-slate-500">Пароль используется только для входа и не сохраняется</p>
          </div>
        </div>

        {step === 'credentials' ? (
          <form
            class="mt-6 flex flex-col gap-4"
            data-testid="credentials-form"
            onSubmit={(event) => {
              event.preventDefault();
              void signIn(null);
            }}
          >
            <label class="block">
              <span class="mb-2 block text-xs font-medium text-slate-400">Email</span>
              <input
                class="field"
                type="email"
                name="email"
                autocomplete="username"
                placeholder="name@icloud.com"
                required
                value={email}
                onInput={(event) => setEmail(event.currentTarget.value)}
              />
            </label>
            <label class="block">
              <span class="mb-2 block text-xs font-medium text-slate-400">Пароль</span>
              <span class="relative block">
                <input
                  class="field pr-12"
                  type={passwordShown ? 'text' : 'password'}
                  name="password"
                  autocomplete="current-password"
                  required
                  value={password}
                  onInput={(event) => setPassword(event.currentTarget.value)}
                />
                <button
                  type="button"
                  class="absolute right-3 top-1/2 -translate-y-1/2 p-1 text-slate-600 hover:text-white"
                  aria-label={passwordShown ? 'Скрыть пароль' : 'Показать пароль'}
                  onClick={() => setPasswordShown((shown) => !shown)}
                >
                  {passwordShown ? <EyeOff size={17} /> : <Eye size={17} />}
                </button>
              </span>
            </label>
            <button type="submit" class="btn-primary w-full" disabled={busy}>
              {busy ? spinner : key}
              {hasAccounts ? 'Добавить аккаунт' : 'Войти в Apple ID'}
            </button>
          </form>
        ) : (
          <form
            class="mt-6 flex flex-col gap-4"
            data-testid="code-form"
            onSubmit={(event) => {
              event.preventDefault();
              submitCode();
            }}
          >
            <div class="rounded-xl border border-amber-400/20 bg-amber-400/10 p-4 text-xs leading-5 text-slate-400">
              Код подтверждения для <span class="text-slate-200">{email}</span>. Если код не пришёл — подождите
              немного или нажмите кнопку «Запросить новый код» ниже.
            </div>
            <label class="block">
              <span class="mb-2 block text-xs font-medium text-slate-400">Код 2FA</span>
              <input
                ref={codeField}
                class="field text-center text-lg tracking-[0.35em]"
                name="code"
                inputMode="numeric"
                autocomplete="one-time-code"
                placeholder="000000"
                required
                value={code}
                onInput={(event) => {
                  const digits = codeDigits(event.currentTarget.value);
                  // Re-set the field too: a refused character must not stay visible.
                  event.currentTarget.value = digits;
                  setCode(digits);
                }}
              />
            </label>
            <button type="button" class="btn-secondary w-full py-1.5 text-sm" disabled={busy} onClick={() => void resendCode()}>
              Запросить новый код
            </button>
            <div class="flex gap-2">
              <button type="button" class="btn-secondary flex-[1]" disabled={busy} onClick={reset}>
                <X size={15} />
                Назад
              </button>
              <button type="submit" class="btn-primary flex-[1.4]" disabled={busy || code.length < 6}>
                {busy ? spinner : key}
                Подтвердить
              </button>
            </div>
          </form>
        )}
      </section>

      <p class="mt-5 flex items-start gap-2.5 rounded-xl border border-white/5 bg-black/10 px-4 py-3 text-[11px] leading-5 text-slate-500">
        <ShieldCheck size={14} class="mt-[3px] shrink-0 text-slate-600" />
        <span>
          Пароль Apple ID не записывается в Dravin. Сессии сохраняются локально, чтобы можно было быстро переключаться
          между аккаунтами.
        </span>
      </p>

      {status ? (
        <p
          ref={statusLine}
          data-testid="account-status"
          data-tone={statusTone(status)}
          class={`mt-4 whitespace-pre-line rounded-xl border p-3 text-xs ${TONE_CLASSES[statusTone(status)]}`}
        >
          {status}
        </p>
      ) : null}
    </div>
  );
}
