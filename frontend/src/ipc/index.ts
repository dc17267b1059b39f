export { BridgeFailure, invoke, listen } from './bridge';
export type { BridgeEnvelope, BridgeRequest, CommandArgs, EventHandler, NativeMessageHandler } from './bridge';
export {
  close,
  DRAG_REGION_ATTRIBUTE,
  internalToggleMaximize,
  minimize,
  startDragging,
  toggleMaximize,
} from './window';
export { openDialog } from './dialog';
export type { DialogFilter, OpenDialogOptions } from './dialog';
