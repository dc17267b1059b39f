// The connected iPhones, their choice, the trust request and the installed applications.
import type { DeviceInfo, InstalledApp } from '../../../src/api/records';
import { CommandFailure, type CommandModule } from '../types';

export interface DevicesState {
  devices: DeviceInfo[];
  /** Installed applications by UDID; the saved device's list is answered. */
  installedApps: Record<string, InstalledApp[]>;
  trustAnswer: string;
}

export const TRUST_DONE = 'Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».';

export function defaultDevicesState(): DevicesState {
  return { devices: [], installedApps: {}, trustAnswer: TRUST_DONE };
}

export const deviceCommands: CommandModule = {
  list_connected_devices: (_args, backend) => backend.state.devices.devices,

  select_device: (args, backend) => {
    const udid = String((args.input as { udid?: unknown } | undefined)?.udid ?? '').trim();
    if (udid === '') throw new CommandFailure('Не указан UDID устройства');
    const device = backend.state.devices.devices.find((candidate) => candidate.udid === udid);
    if (!device) throw new CommandFailure('iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.');
    backend.state.settings = { ...backend.state.settings, selected_device_udid: udid };
    return device;
  },

  trust_device: (_args, backend) => backend.state.devices.trustAnswer,

  list_installed_apps: (_args, backend) => {
    const { devices, installedApps } = backend.state.devices;
    const udid = backend.state.settings.selected_device_udid?.trim() || devices[0]?.udid || '';
    return installedApps[udid] ?? [];
  },
};
