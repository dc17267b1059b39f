// The self-update check, the download with its progress events and the start of the installer.
import type { UpdateCheckResult } from '../../../src/api/catalogue';
import { CommandFailure, type CommandModule } from '../types';

export interface UpdateState {
  check: UpdateCheckResult;
  /** Percents sent as "ota-progress" while download_update runs. */
  progress: number[];
  savedPath: string;
  installed: string[];
}

export function defaultUpdateState(): UpdateState {
  return {
    check: { has_update: false, version: null, build: null, download_url: null, notes: null, mandatory: false },
    progress: [25, 60, 100],
    savedPath: '/tmp/dravin-update/DravinSetup.exe',
    installed: [],
  };
}

export const updateCommands: CommandModule = {
  check_for_update: (_args, backend) => backend.state.update.check,

  download_update: (args, backend) => {
    if (typeof args.url !== 'string') throw new CommandFailure('invalid args `url` for command `download_update`');
    for (const percent of backend.state.update.progress) backend.emit('ota-progress', { percent });
    return backend.state.update.savedPath;
  },

  install_downloaded_update: (args, backend) => {
    if (args.path !== backend.state.update.savedPath) throw new CommandFailure('Файл обновления не найден');
    backend.state.update.installed.push(args.path);
    // The real backend ends the process; the call never answers.
    return new Promise(() => {});
  },
};
