export { defaultSettings, defaultState, FakeBackend } from './backend';
export { CommandFailure } from './types';
export type {
  CommandArgs,
  CommandHandler,
  CommandModule,
  FakeBackendOptions,
  FakeState,
  Hold,
  RecordedCall,
  WindowState,
} from './backend';
export * from './commands/settings';
