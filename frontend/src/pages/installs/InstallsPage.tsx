import { CircleCheck, CircleDashed, CircleX, Copy, Download, LoaderCircle, RefreshCw, RotateCcw, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ActionHistoryEntry, InstallJob, InstallProgress } from '../../api/records';
import { listen } from '../../ipc/bridge';
import { callCommand, errorText } from '../../shell/call-command';
import { PageHeader } from '../../shell/PageHeader';
import { onQueuedJob } from '../../shell/queued-jobs';
import { useAlive } from '../../shell/use-alive';
import {
  activeCount,
  applyProgress,
  formatFinishedAt,
  HISTORY_LIMIT,
  historyStatusColour,
  installsSubtitle,
  isCancellable,
  isIndeterminate,
  percentOf,
  shownText,
  statusLine,
  statusLook,
  type StatusLook,
} from './installs.logic';

const COPIED_FOR_MS = 2000;

function StatusIcon({ look }: { look: StatusLook }) {
  switch (look.icon) {
    case 'done':
      return <CircleCheck size={20} />;
    case 'failed':
      return <CircleX size={20} />;
    case 'cancelled':
      return <X size={20} />;
    case 'running':
      return <LoaderCircle size={20} class="animate-spin" />;
    default:
      return <CircleDashed size={20} />;
  }
}

// The web view's clipboard first; the old copy command where that is refused.
async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    document.body.append(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
}

function JobCard({ job, onChanged }: { job: InstallJob; onChanged: () => void }) {
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const look = statusLook(job.status);
  const text = shownText(job);
  const percent = percentOf(job);
  const small = 'btn-secondary gap-1.5 px-3 py-1.5 text-[11px]';

  async function act(command: 'cancel_install_job' | 'retry_install_job'): Promise<void> {
    setBusy(true);
    try {
      await callCommand(command, { jobId: job.id });
      onChanged();
    } catch (failure) {
      window.alert(errorText(failure));
    }
    if (alive()) setBusy(false);
  }

  async function copy(): Promise<void> {
    if (text === '') return;
    await copyText(text);
    if (!alive()) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
  }

  return (
    <article class="panel flex gap-4 p-5" data-testid="job-card" data-job-id={job.id}>
      <div class={`flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-white/5 ${look.colour}`}>
        <StatusIcon look={look} />
      </div>
      <div class="min-w-0 flex-1">
        <div class="flex flex-wrap items-start justify-between gap-3">
          <div class="min-w-0">
            <h3 class="truncate font-semibold text-slate-100" title={job.title}>
              {job.title}
            </h3>
            <p class="truncate text-xs text-slate-600" title={job.subtitle}>
              {job.subtitle}
            </p>
          </div>
          <div class="flex shrink-0 items-center gap-2">
            <span class={`text-xs font-semibold ${look.colour}`} data-testid="job-status">
              {statusLine(job)}
            </span>
            {isCancellable(job) ? (
              <button type="button" class={small} disabled={busy} onClick={() => void act('cancel_install_job')}>
                <X size={13} />
                Отменить
              </button>
            ) : null}
            {job.status === 'failed' && job.retryable === true ? (
              <button type="button" class={small} disabled={busy} onClick={() => void act('retry_install_job')}>
                <RotateCcw size={13} />
                Повторить
              </button>
            ) : null}
            {job.kind === 'export' && job.status === 'done' ? (
              <button
                type="button"
                class={small}
                onClick={() => {
                  callCommand('open_exports_folder').catch(() => {});
                }}
              >
                Папка
              </button>
            ) : null}
          </div>
        </div>
        <div class="mt-4 h-1.5 overflow-hidden rounded-full bg-white/[0.055]" data-testid="job-track">
          {isIndeterminate(job) ? (
            <div class="dravin-progress-indeterminate h-full w-2/5 rounded-full bg-brand-gradient" />
          ) : (
            <div
              class={`h-full rounded-full transition-[width] duration-300 ${look.bar}`}
              data-testid="job-bar"
              style={{ width: `${percent}%` }}
            />
          )}
        </div>
        {job.status === 'failed' && text !== '' ? (
          <div class="mt-3 flex items-start gap-3 rounded-xl border border-rose-400/15 bg-rose-500/[0.06] p-3">
            <p class="min-w-0 flex-1 select-text whitespace-pre-wrap break-words text-xs leading-5 text-rose-100/90" data-testid="job-error">
              {text}
            </p>
            <button type="button" class={`${small} shrink-0`} onClick={() => void copy()}>
              <Copy size={13} />
              {copied ? 'Скопировано' : 'Копировать'}
            </button>
          </div>
        ) : (
          <div class="mt-2.5 flex items-center justify-between gap-4 text-[11px]">
            <span
              class={`min-w-0 truncate ${job.status === 'running' ? 'text-slate-300' : 'text-slate-500'}`}
              title={text}
              data-testid="job-message"
            >
              {text}
            </span>
            <span class="shrink-0 uppercase tracking-wider text-slate-700">{job.phase}</span>
          </div>
        )}
        {job.status === 'failed' ? (
          <div class="mt-2 text-right text-[10px] uppercase tracking-wider text-slate-700">{job.phase}</div>
        ) : null}
      </div>
    </article>
  );
}

export function InstallsPage() {
  const alive = useAlive();
  const [jobs, setJobsState] = useState<InstallJob[]>([]);
  const [history, setHistory] = useState<ActionHistoryEntry[]>([]);
  // The list as the event handler must see it, before the next render.
  const jobsRef = useRef<InstallJob[]>([]);

  function setJobs(next: InstallJob[]): void {
    jobsRef.current = next;
    setJobsState(next);
  }

  function reload(): void {
    callCommand<InstallJob[]>('list_install_jobs')
      .then((list) => {
        if (alive() && Array.isArray(list)) setJobs(list);
      })
      .catch(() => {});
    callCommand<ActionHistoryEntry[]>('list_action_history')
      .then((list) => {
        if (alive() && Array.isArray(list)) setHistory(list);
      })
      .catch(() => {});
  }

  useEffect(() => {
    reload();
    const stopQueued = onQueuedJob(reload);
    const stopProgress = listen<InstallProgress>('install-progress', (event) => {
      if (!alive() || typeof event !== 'object' || event === null) return;
      const next = applyProgress(jobsRef.current, event);
      if (next) setJobs(next);
      else reload();
    });
    return () => {
      stopQueued();
      stopProgress();
    };
  }, []);

  const shownHistory = history.slice(0, HISTORY_LIMIT);

  return (
    <div class="mx-auto w-full max-w-[72rem] p-7 lg:p-9">
      <PageHeader
        title="Установки"
        subtitle={installsSubtitle(activeCount(jobs))}
        actions={
          <button type="button" class="btn-secondary" onClick={reload}>
            <RefreshCw size={15} />
            Обновить
          </button>
        }
      />
      <div class="mt-8 flex flex-col gap-3">
        {jobs.length === 0 ? (
          <div class="panel flex min-h-[18rem] flex-col items-center justify-center p-8 text-center" data-testid="jobs-empty">
            <div class="rounded-2xl bg-white/5 p-4 text-slate-600">
              <Download size={30} />
            </div>
            <h2 class="mt-4 font-bold text-slate-100">Очередь пуста</h2>
            <p class="mt-2 text-sm text-slate-500">
              Выберите приложение в каталоге, скачайте IPA или выберите локальный файл.
            </p>
          </div>
        ) : (
          jobs.map((job) => <JobCard key={job.id} job={job} onChanged={reload} />)
        )}
      </div>
      {shownHistory.length > 0 ? (
        <section class="mt-10" data-testid="history">
          <h2 class="font-bold text-slate-100">История действий</h2>
          <div class="mt-3 flex flex-col gap-2">
            {shownHistory.map((entry, index) => (
              <div key={`${entry.id}-${index}`} class="panel flex items-center gap-4 px-4 py-3" data-testid="history-row">
                <div class="min-w-0 flex-1">
                  <div class="truncate text-sm font-semibold text-slate-100" title={entry.title}>
                    {entry.title}
                  </div>
                  <div class="truncate text-xs text-slate-600" title={entry.subtitle}>
                    {entry.subtitle}
                  </div>
                  {typeof entry.account_email === 'string' && entry.account_email !== '' ? (
                    <div class="break-all text-[10px] text-slate-700">{entry.account_email}</div>
                  ) : null}
                </div>
                <div class="shrink-0 text-right">
                  <div class={`text-[10px] font-bold uppercase ${historyStatusColour(entry.status)}`}>{entry.status}</div>
                  <div class="text-[10px] text-slate-700">{formatFinishedAt(entry.finished_at)}</div>
                </div>
              </div>
            ))}
          </div>
        </section>
      ) : null}
    </div>
  );
}
