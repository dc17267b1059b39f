// The framework operations the page may call. Any other plugin name is refused, as the native
// permission check would.
import { CommandFailure, type CommandModule } from '../types';

export const pluginCommands: CommandModule = {
  'plugin:window|minimize': (_args, backend) => {
    backend.state.window.minimized = true;
    return null;
  },
  'plugin:window|toggle_maximize': (_args, backend) => {
    backend.state.window.maximized = !backend.state.window.maximized;
    return null;
  },
  'plugin:window|internal_toggle_maximize': (_args, backend) => {
    backend.state.window.maximized = !backend.state.window.maximized;
    return null;
  },
  'plugin:window|close': (_args, backend) => {
    backend.state.window.closeRequests += 1;
    return null;
  },
  'plugin:window|start_dragging': (_args, backend) => {
    backend.state.window.dragging += 1;
    return null;
  },
  'plugin:dialog|open': (args, backend) => {
    if (typeof args.options !== 'object' || args.options === null) {
      throw new CommandFailure('invalid args `options` for command `open`');
    }
    // Answers queued by the test in order; a cancelled dialog once they run out.
    return backend.state.dialogAnswers.length > 0 ? backend.state.dialogAnswers.shift() : null;
  },
};
