// Pure rules of the Devices page.
import type { AppSettings } from '../../api/types';
import type { DeviceInfo } from '../../api/records';

export const NO_DEVICE_HINT = 'Подключите устройство разблокированным кабелем USB.';
export const TRUST_WAITING_TEXT = 'Ожидаем подтверждение на iPhone…';
export const SELECTED_PREFIX = 'Выбрано: ';
export const WAITING_ENTRY_TEXT = 'Ждёт разблокировки и доверия';

const present = (value: string | null | undefined): value is string => typeof value === 'string' && value !== '';

export function deviceName(device: DeviceInfo): string {
  return typeof device.device_name === 'string' ? device.device_name : 'iPhone';
}

/** The small line under a device entry: "iOS 17.5 · 00008110…". */
export function entryLine(device: DeviceInfo): string {
  const system = present(device.product_version) ? `iOS ${device.product_version}` : 'iOS —';
  return `${system} · ${String(device.udid ?? '').slice(0, 8)}…`;
}

/** The backend's note for an iPhone that waits for its passcode or trust answer; null otherwise. */
export function waitingText(device: DeviceInfo): string | null {
  return present(device.waiting) ? device.waiting : null;
}

export interface DeviceTile {
  label: string;
  value: string;
}

export function deviceTiles(device: DeviceInfo): DeviceTile[] {
  const battery = device.battery_current_capacity;
  return [
    { label: 'Модель', value: typeof device.product_type === 'string' ? device.product_type : 'iPhone' },
    { label: 'Система', value: present(device.product_version) ? `iOS ${device.product_version}` : '—' },
    { label: 'Заряд', value: typeof battery === 'number' ? `${battery}%` : '—' },
    { label: 'Подключение', value: 'USB' },
  ];
}

export interface DeviceChoice {
  chosenUdid: string | null;
  shown: DeviceInfo | null;
}

/** Which device counts as chosen and which one is shown after a device load. */
export function chooseDevice(devices: DeviceInfo[], settings: Pick<AppSettings, 'selected_device_udid'>): DeviceChoice {
  const saved = typeof settings.selected_device_udid === 'string' ? settings.selected_device_udid.trim() : '';
  const firstUdid = devices[0]?.udid;
  const chosenUdid = saved !== '' ? saved : present(firstUdid) ? firstUdid : null;
  if (chosenUdid === null) return { chosenUdid, shown: null };
  return { chosenUdid, shown: devices.find((device) => device.udid === chosenUdid) ?? devices[0] ?? null };
}
