import type { CommandModule } from '../types';

export const appCommands: CommandModule = {
  get_app_version_info: (_args, backend) => backend.state.versionInfo,
};
