// The Installs page in Chromium against the fake backend.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { ActionHistoryEntry, InstallJob, InstallProgress } from '../../src/api/records';
import type { FakeBackendOptions } from '../fake-backend';
import { defaultJobsState } from '../fake-backend/commands/jobs';
import { calls, emit, LOOKS, pageSession, screenshot } from './page-session';

const session = pageSession();

function job(id: string, patch: Partial<InstallJob> = {}): InstallJob {
  return {
    id,
    title: 'СберБанк Онлайн',
    subtitle: 'ru.sberbankmobile',
    phase: 'queue',
    percent: 0,
    message: 'Добавлено в очередь',
    status: 'queued',
    error: null,
    created_at: 1_765_000_000,
    kind: 'install',
    retryable: true,
    ...patch,
  };
}

function entry(index: number, patch: Partial<ActionHistoryEntry> = {}): ActionHistoryEntry {
  return {
    id: `h-${index}`,
    title: `Приложение ${index}`,
    subtitle: `ru.example.app${index}`,
    status: 'done',
    kind: 'install',
    finished_at: 1_765_000_000 - index * 60,
    ...patch,
  };
}

function jobsBackend(jobs: InstallJob[], history: ActionHistoryEntry[] = [], extra: FakeBackendOptions = {}): FakeBackendOptions {
  return { ...extra, state: { jobs: { ...defaultJobsState(), jobs, history }, ...extra.state } };
}

const card = (page: Page, id: string) => page.locator(`[data-job-id="${id}"]`);
const statusOf = (page: Page, id: string) => card(page, id).getByTestId('job-status').textContent();
const reloads = async (page: Page) => (await calls(page, 'list_install_jobs')).length;
const progress = (id: string, patch: Partial<InstallProgress>): InstallProgress => ({
  job_id: id,
  phase: 'download',
  percent: 0,
  message: 'Загрузка IPA',
  status: 'running',
  error: null,
  ...patch,
});

describe('progress events', () => {
  test('a sequence is patched into its card without a reload', async () => {
    const page = await session.open('/installs', jobsBackend([job('a'), job('b', { title: 'Другое', created_at: 1 })]));
    await card(page, 'a').waitFor();
    expect(await page.locator('header + main p').first().textContent()).toBe('2 активных задач');

    await emit(page, 'install-progress', progress('a', { percent: 0.5 }));
    await expect.poll(() => statusOf(page, 'a')).toBe('Выполняется · 1%');
    expect(await card(page, 'a').locator('.dravin-progress-indeterminate').count()).toBe(1);

    await emit(page, 'install-progress', progress('a', { percent: 1 }));
    await expect.poll(() => card(page, 'a').getByTestId('job-bar').evaluate((bar) => bar.style.width)).toBe('1%');

    await emit(page, 'install-progress', progress('a', { percent: 42.5, message: 'Загрузка 42%' }));
    await expect.poll(() => statusOf(page, 'a')).toBe('Выполняется · 43%');
    expect(await card(page, 'a').getByTestId('job-message').textContent()).toBe('Загрузка 42%');

    await emit(page, 'install-progress', progress('a', { phase: 'done', percent: 100, status: 'done', message: 'Установлено на iPhone' }));
    await expect.poll(() => statusOf(page, 'a')).toBe('Установлено · 100%');
    expect(await page.getByTestId('job-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-job-id')))).toEqual(['a', 'b']);
    expect(await page.locator('header + main p').first().textContent()).toBe('1 активных задач');
    expect(await card(page, 'b').locator('.dravin-progress-indeterminate').count()).toBe(0);
    expect(await reloads(page)).toBe(1);
  });

  test('an event for an unknown job reloads once and shows the job where the list puts it', async () => {
    const page = await session.open('/installs', jobsBackend([job('old', { created_at: 1 })]));
    await card(page, 'old').waitFor();
    await page.evaluate(() => {
      const jobs = window.__fakeBackend!.state.jobs.jobs;
      jobs.push({ ...jobs[0]!, id: 'new', title: 'Новая задача', created_at: 2, status: 'running', percent: 10 });
    });
    await emit(page, 'install-progress', progress('new', { percent: 10 }));
    await card(page, 'new').waitFor();
    expect(await page.getByTestId('job-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-job-id')))).toEqual(['new', 'old']);
    expect(await reloads(page)).toBe(2);
    expect((await calls(page, 'list_action_history')).length).toBe(2);
  });

  test('the listener ends with the page', async () => {
    const page = await session.open('/installs', jobsBackend([]));
    await page.getByTestId('jobs-empty').waitFor();
    await page.locator('aside a', { hasText: 'Аккаунт' }).click();
    await expect.poll(() => page.getByRole('heading', { level: 1 }).textContent()).toBe('Аккаунт');
    await emit(page, 'install-progress', progress('elsewhere', {}));
    expect(await reloads(page)).toBe(1);
  });
});

describe('cancel and retry', () => {
  test('cancelling a download shows the cancelled card', async () => {
    const page = await session.open('/installs', jobsBackend([job('a', { status: 'running', phase: 'download', percent: 30 })]));
    await card(page, 'a').getByRole('button', { name: 'Отменить' }).click();
    await expect.poll(() => statusOf(page, 'a')).toBe('Отменено · 0%');
    expect(await card(page, 'a').getByTestId('job-message').textContent()).toBe('Установка отменена');
    expect(await card(page, 'a').getByRole('button', { name: 'Отменить' }).count()).toBe(0);
    expect((await calls(page, 'cancel_install_job')).map((call) => call.args)).toEqual([{ jobId: 'a' }]);
  });

  test('a refused cancel is shown in the message box and the card stays', async () => {
    const page = await session.open('/installs', jobsBackend([job('a')], [], { failures: { cancel_install_job: 'Эту задачу уже нельзя отменить' } }));
    const alerts: string[] = [];
    page.on('dialog', (dialog) => {
      alerts.push(dialog.message());
      void dialog.accept();
    });
    await card(page, 'a').getByRole('button', { name: 'Отменить' }).click();
    await expect.poll(() => alerts).toEqual(['Эту задачу уже нельзя отменить']);
    expect(await statusOf(page, 'a')).toBe('В очереди · 0%');
    expect(await card(page, 'a').getByRole('button', { name: 'Отменить' }).isEnabled()).toBe(true);
  });

  test('a failed job shows the friendly text, copies it, and is retried', async () => {
    const page = await session.open(
      '/installs',
      jobsBackend([job('a', { status: 'failed', phase: 'download', percent: 12, error: 'ipatool: request timed out', message: 'Ошибка' })]),
    );
    const friendly = 'Операция заняла слишком много времени. Проверьте подключение и повторите попытку.';
    await expect.poll(() => card(page, 'a').getByTestId('job-error').textContent()).toBe(friendly);
    expect(await statusOf(page, 'a')).toBe('Ошибка · 12%');
    await card(page, 'a').getByRole('button', { name: 'Копировать' }).click();
    await card(page, 'a').getByRole('button', { name: 'Скопировано' }).waitFor();

    await card(page, 'a').getByRole('button', { name: 'Повторить' }).click();
    await expect.poll(() => statusOf(page, 'a')).toBe('В очереди · 0%');
    expect(await card(page, 'a').getByTestId('job-message').textContent()).toBe('Задача запущена повторно');
    expect((await calls(page, 'retry_install_job')).map((call) => call.args)).toEqual([{ jobId: 'a' }]);
  });

  test('kinds and flags choose the buttons', async () => {
    const page = await session.open(
      '/installs',
      jobsBackend([
        job('export-running', { kind: 'export', status: 'running', percent: 50, created_at: 5 }),
        job('export-done', { kind: 'export', status: 'done', percent: 100, created_at: 4 }),
        job('open-done', { kind: 'open_exports', status: 'done', percent: 100, retryable: false, created_at: 3 }),
        job('open-failed', { kind: 'open_exports', status: 'failed', retryable: false, error: 'x', created_at: 2 }),
      ]),
    );
    await card(page, 'open-failed').waitFor();
    const buttons = async (id: string) => card(page, id).getByRole('button').allInnerTexts();
    expect(await statusOf(page, 'export-running')).toBe('Загрузка · 50%');
    expect(await statusOf(page, 'export-done')).toBe('Сохранено · 100%');
    expect(await statusOf(page, 'open-done')).toBe('Установлено · 100%');
    expect(await buttons('export-running')).toEqual(['Отменить']);
    expect(await buttons('export-done')).toEqual(['Папка']);
    expect(await buttons('open-done')).toEqual([]);
    expect(await buttons('open-failed')).toEqual(['Копировать']);
    await card(page, 'export-done').getByRole('button', { name: 'Папка' }).click();
    await expect.poll(() => calls(page, 'open_exports_folder').then((list) => list.length)).toBe(1);
  });
});

describe('history', () => {
  test('shows the first 20 entries with their status and time', async () => {
    const history = Array.from({ length: 35 }, (_, index) => entry(index));
    history[1] = entry(1, { status: 'cancelled', account_email: 'anna@icloud.com' });
    history[2] = entry(2, { status: 'failed' });
    const page = await session.open('/installs', jobsBackend([], history));
    await page.getByTestId('history').waitFor();
    const rows = page.getByTestId('history-row');
    expect(await rows.count()).toBe(20);
    const second = await rows.nth(1).innerText();
    expect(second).toContain('anna@icloud.com');
    expect(second).toContain('CANCELLED');
    expect(await rows.nth(1).locator('.text-slate-500').textContent()).toBe('cancelled');
    expect(await rows.nth(2).locator('.text-rose-300').textContent()).toBe('failed');
    const time = await rows.nth(0).locator('.text-right > div').nth(1).textContent();
    const expected = await page.evaluate((seconds) => {
      const d = new Date(seconds * 1000);
      const two = (n: number) => String(n).padStart(2, '0');
      return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
    }, history[0]!.finished_at);
    expect(time).toBe(expected);
    expect(await page.getByTestId('jobs-empty').innerText()).toContain('Очередь пуста');
  });
});

describe('looks', () => {
  test.each(LOOKS)('$name', async ({ name, settings }) => {
    const jobs = [
      job('a', { status: 'running', phase: 'download', percent: 64, message: 'Загрузка IPA: 64%', created_at: 9 }),
      job('b', { title: 'Тинькофф', subtitle: 'Экспорт IPA', kind: 'export', status: 'done', phase: 'done', percent: 100, message: 'IPA сохранён в папку экспорта', created_at: 8 }),
      job('c', { title: 'ВТБ Онлайн', subtitle: 'ru.vtb24.mobilebanking', status: 'failed', phase: 'install', percent: 80, error: 'ERROR: Install failed: APPLICATION_VERIFICATION_FAILED', created_at: 7 }),
      job('d', { title: 'Альфа-Банк', subtitle: 'ru.alfabank.mobile', created_at: 6 }),
    ];
    const history = [entry(0, { account_email: 'anna@icloud.com' }), entry(1, { status: 'failed' }), entry(2, { status: 'cancelled' })];
    const page = await session.open('/installs', jobsBackend(jobs, history, { settings }));
    await page.getByTestId('history').waitFor();
    await screenshot(page, `installs-${name}`, 1100);
  });

  test('no page met a problem', () => session.expectNoProblems());
});
