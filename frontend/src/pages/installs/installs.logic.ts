// Pure rules of the Installs page.
import type { InstallJob, InstallProgress } from '../../api/records';
import { errorText } from '../../shell/call-command';

export const HISTORY_LIMIT = 20;

const LABELS: Record<string, [string, string]> = {
  queued: ['В очереди', 'В очереди'],
  running: ['Загрузка', 'Выполняется'],
  done: ['Сохранено', 'Установлено'],
  failed: ['Ошибка', 'Ошибка'],
  cancelled: ['Отменено', 'Отменено'],
};

export function jobStatusLabel(kind: string, status: string): string {
  const pair = Object.prototype.hasOwnProperty.call(LABELS, status) ? LABELS[status]! : null;
  if (!pair) return status;
  return kind === 'export' ? pair[0] : pair[1];
}

export type StatusLook = { icon: 'done' | 'failed' | 'cancelled' | 'running' | 'queued'; colour: string; bar: string };

export function statusLook(status: string): StatusLook {
  switch (status) {
    case 'done':
      return { icon: 'done', colour: 'text-emerald-400', bar: 'bg-emerald-400' };
    case 'failed':
      return { icon: 'failed', colour: 'text-rose-400', bar: 'bg-rose-500' };
    case 'cancelled':
      return { icon: 'cancelled', colour: 'text-slate-500', bar: 'bg-slate-600' };
    case 'running':
      return { icon: 'running', colour: 'text-brand-300', bar: 'bg-brand-gradient' };
    default:
      return { icon: 'queued', colour: 'text-slate-500', bar: 'bg-brand-gradient' };
  }
}

/** A percent as the page draws it: a finite number within 0 to 100, else 0. */
export function percentOf(job: Pick<InstallJob, 'percent'>): number {
  const value = job.percent;
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
}

export function statusLine(job: Pick<InstallJob, 'kind' | 'status' | 'percent'>): string {
  // Math.round rounds a half up, as the card wants.
  return `${jobStatusLabel(job.kind, job.status)} · ${Math.round(percentOf(job))}%`;
}

export function shownText(job: Pick<InstallJob, 'error' | 'message'>): string {
  if (typeof job.error === 'string' && job.error !== '') return errorText(job.error);
  return typeof job.message === 'string' ? job.message : '';
}

export const isCancellable = (job: Pick<InstallJob, 'status'>): boolean => job.status === 'queued' || job.status === 'running';
export const isIndeterminate = (job: Pick<InstallJob, 'status' | 'percent'>): boolean =>
  job.status === 'running' && percentOf(job) < 1;

export function activeCount(jobs: Pick<InstallJob, 'status'>[]): number {
  return jobs.filter(isCancellable).length;
}

export function installsSubtitle(active: number): string {
  return active >= 1 ? `${active} активных задач` : 'Очередь загрузок и установок';
}

/**
 * The job list with one event applied, or null when no listed job has the event's id (the page
 * then reloads).
 */
export function applyProgress(jobs: InstallJob[], event: InstallProgress): InstallJob[] | null {
  const index = jobs.findIndex((job) => job.id === event.job_id);
  if (index < 0) return null;
  const next = jobs.slice();
  next[index] = {
    ...jobs[index]!,
    phase: event.phase,
    percent: event.percent,
    message: event.message,
    status: event.status,
    error: event.error,
  };
  return next;
}

const two = (value: number): string => String(value).padStart(2, '0');

/** Unix seconds as local "ДД.ММ.ГГГГ, ЧЧ:ММ:СС". */
export function formatFinishedAt(seconds: number): string {
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return '—';
  return (
    `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}, ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

export function historyStatusColour(status: string): string {
  if (status === 'done') return 'text-emerald-300';
  if (status === 'failed') return 'text-rose-300';
  return 'text-slate-500';
}
