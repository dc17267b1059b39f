// The job table, cancel and retry, the action history and the exports folder.
import type { ActionHistoryEntry, InstallJob } from '../../../src/api/records';
import { CommandFailure, type CommandModule } from '../types';

export interface JobsState {
  jobs: InstallJob[];
  history: ActionHistoryEntry[];
  exportsOpened: number;
}

export function defaultJobsState(): JobsState {
  return { jobs: [], history: [], exportsOpened: 0 };
}

function findJob(jobs: InstallJob[], id: string): InstallJob {
  const job = jobs.find((candidate) => candidate.id === id);
  if (!job) throw new CommandFailure('Задача не найдена');
  return job;
}

export const jobCommands: CommandModule = {
  list_install_jobs: (_args, backend) => [...backend.state.jobs.jobs].sort((a, b) => b.created_at - a.created_at),

  list_action_history: (_args, backend) => backend.state.jobs.history,

  cancel_install_job: (args, backend) => {
    const id = String(args.jobId ?? '').trim();
    if (id === '') throw new CommandFailure('Не указана задача установки');
    const job = findJob(backend.state.jobs.jobs, id);
    if (job.status !== 'queued' && job.status !== 'running') throw new CommandFailure('Эту задачу уже нельзя отменить');
    Object.assign(job, { status: 'cancelled', phase: 'cancelled', message: 'Установка отменена', percent: 0, error: null });
    backend.emit('install-progress', {
      job_id: job.id,
      phase: job.phase,
      percent: job.percent,
      message: job.message,
      status: job.status,
      error: job.error,
    });
    return null;
  },

  retry_install_job: (args, backend) => {
    const job = findJob(backend.state.jobs.jobs, String(args.jobId ?? ''));
    if (job.status !== 'failed') throw new CommandFailure('Повторить можно только задачу с ошибкой');
    Object.assign(job, { status: 'queued', phase: 'queue', message: 'Задача запущена повторно', percent: 0, error: null });
    return job.id;
  },

  open_exports_folder: (_args, backend) => {
    backend.state.jobs.exportsOpened += 1;
    return null;
  },
};
