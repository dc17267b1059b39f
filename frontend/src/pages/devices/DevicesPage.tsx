import {
  BatteryCharging,
  Cable,
  CircleCheck,
  HardDrive,
  List,
  LoaderCircle,
  LockKeyhole,
  RefreshCw,
  ShieldCheck,
  Smartphone,
  type LucideIcon,
} from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import type { DeviceInfo, InstalledApp } from '../../api/records';
import type { AppSettings } from '../../api/types';
import { callCommand, errorText } from '../../shell/call-command';
import { PageHeader } from '../../shell/PageHeader';
import { useAlive } from '../../shell/use-alive';
import {
  chooseDevice,
  deviceName,
  deviceTiles,
  entryLine,
  NO_DEVICE_HINT,
  SELECTED_PREFIX,
  TRUST_WAITING_TEXT,
  WAITING_ENTRY_TEXT,
  waitingText,
} from './devices.logic';

const TILE_ICONS: Record<string, LucideIcon> = {
  Модель: Smartphone,
  Система: HardDrive,
  Заряд: BatteryCharging,
  Подключение: Cable,
};

function DeviceInfoTile({ label, value }: { label: string; value: string }) {
  const Icon = TILE_ICONS[label] ?? Smartphone;
  return (
    <div class="rounded-xl border border-white/[0.06] bg-black/20 px-3 py-2.5">
      <div class="flex items-center gap-1.5 text-[10px] font-semibold uppercase tracking-[0.16em] text-slate-500">
        <Icon size={12} />
        <span>{label}</span>
      </div>
      <div class="mt-1 truncate text-sm font-semibold text-slate-100" title={value}>
        {value}
      </div>
    </div>
  );
}

function TrustButton({ primary, text, onClick }: { primary: boolean; text: string; onClick: () => void }) {
  return (
    <button type="button" class={primary ? 'btn-primary' : 'btn-secondary'} onClick={onClick}>
      <ShieldCheck size={16} />
      {text}
    </button>
  );
}

export function DevicesPage() {
  const alive = useAlive();
  const [devices, setDevices] = useState<DeviceInfo[]>([]);
  const [chosenUdid, setChosenUdid] = useState<string | null>(null);
  const [shown, setShown] = useState<DeviceInfo | null>(null);
  const [apps, setApps] = useState<InstalledApp[]>([]);
  const [devicesLoading, setDevicesLoading] = useState(true);
  const [appsLoading, setAppsLoading] = useState(false);
  const [appsShown, setAppsShown] = useState(false);
  const [message, setMessage] = useState('');

  async function loadDevices(keepMessage = false): Promise<void> {
    setDevicesLoading(true);
    if (!keepMessage) setMessage('');
    const outcomes = await Promise.allSettled([
      callCommand<DeviceInfo[]>('list_connected_devices'),
      callCommand<AppSettings>('get_settings'),
    ]);
    if (!alive()) return;
    const [listed, settings] = outcomes;
    if (listed.status === 'fulfilled' && settings.status === 'fulfilled') {
      const list = Array.isArray(listed.value) ? listed.value : [];
      const choice = chooseDevice(list, settings.value ?? {});
      setDevices(list);
      setChosenUdid(choice.chosenUdid);
      setShown(choice.shown);
    } else {
      const failure = listed.status === 'rejected' ? listed.reason : (settings as PromiseRejectedResult).reason;
      setDevices([]);
      setShown(null);
      setMessage(errorText(failure));
    }
    setDevicesLoading(false);
  }

  function refresh(keepMessage = false): Promise<void> {
    setApps([]);
    setAppsShown(false);
    return loadDevices(keepMessage);
  }

  async function choose(udid: string): Promise<void> {
    setMessage('');
    try {
      const device = await callCommand<DeviceInfo>('select_device', { input: { udid } });
      if (!alive()) return;
      setChosenUdid(device.udid);
      setShown(device);
      setApps([]);
      setAppsShown(false);
      setMessage(SELECTED_PREFIX + deviceName(device));
    } catch (failure) {
      if (alive()) setMessage(errorText(failure));
    }
  }

  async function trust(): Promise<void> {
    setMessage(TRUST_WAITING_TEXT);
    try {
      const instructions = await callCommand<string>('trust_device');
      if (!alive()) return;
      setMessage(String(instructions ?? ''));
      await refresh(true);
    } catch (failure) {
      if (alive()) setMessage(errorText(failure));
    }
  }

  async function loadApps(): Promise<void> {
    setAppsLoading(true);
    setMessage('');
    try {
      const list = await callCommand<InstalledApp[]>('list_installed_apps');
      if (!alive()) return;
      setApps(Array.isArray(list) ? list : []);
      setAppsShown(true);
    } catch (failure) {
      if (!alive()) return;
      setApps([]);
      setAppsShown(false);
      setMessage(errorText(failure));
    }
    setAppsLoading(false);
  }

  useEffect(() => {
    void loadDevices();
  }, []);

  return (
    <div class="mx-auto w-full max-w-[72rem] p-7 lg:p-9">
      <PageHeader
        title="Устройства"
        subtitle="Выберите iPhone, если подключено несколько"
        actions={
          <button type="button" class="btn-secondary" onClick={() => void refresh()}>
            <RefreshCw size={15} />
            Обновить
          </button>
        }
      />
      <div class="mt-8 flex flex-col gap-5">
        {devicesLoading ? (
          <div class="panel flex items-center justify-center p-12" data-testid="devices-loading">
            <LoaderCircle size={28} class="animate-spin text-brand-300" />
          </div>
        ) : devices.length === 0 ? (
          <div class="panel flex flex-col items-center px-8 py-12 text-center" data-testid="no-device">
            <div class="rounded-2xl bg-white/5 p-4 text-slate-500">
              <Cable size={30} />
            </div>
            <h2 class="mt-4 text-lg font-bold text-slate-100">iPhone не найден</h2>
            <p class="mt-2 max-w-md whitespace-pre-line text-sm text-slate-500">{message || NO_DEVICE_HINT}</p>
            <div class="mt-6">
              <TrustButton primary text="Доверять устройству" onClick={() => void trust()} />
            </div>
          </div>
        ) : (
          <>
            {devices.length > 1 ? (
              <section class="panel p-5" data-testid="device-list">
                <h2 class="text-sm font-bold text-slate-200">Подключённые iPhone</h2>
                <div class="mt-4 grid gap-2 md:grid-cols-2">
                  {devices.map((device, index) => (
                    <button
                      type="button"
                      key={`${device.udid}-${index}`}
                      data-udid={device.udid}
                      aria-pressed={device.udid === chosenUdid}
                      class={`flex items-center gap-3 rounded-xl border px-4 py-3 text-left transition-colors ${
                        device.udid === chosenUdid
                          ? 'border-emerald-400/40 bg-emerald-400/[0.06]'
                          : 'border-white/[0.06] hover:border-white/15'
                      }`}
                      onClick={() => void choose(device.udid)}
                    >
                      <Smartphone size={18} class="shrink-0 text-brand-300" />
                      <span class="min-w-0">
                        <span class="block truncate text-sm font-semibold text-slate-100" title={deviceName(device)}>
                          {deviceName(device)}
                        </span>
                        <span class="block text-xs text-slate-500">{entryLine(device)}</span>
                        {waitingText(device) !== null ? (
                          <span class="block text-xs text-amber-300/90" data-testid="device-entry-waiting">
                            {WAITING_ENTRY_TEXT}
                          </span>
                        ) : null}
                      </span>
                    </button>
                  ))}
                </div>
              </section>
            ) : null}
            {shown ? (
              <section class="panel relative overflow-hidden p-6" data-testid="device-details">
                <div class="pointer-events-none absolute -right-12 -top-24 h-64 w-64 rounded-full bg-brand-500/10 blur-3xl" />
                <div class="relative flex flex-wrap items-center gap-6">
                  <div class="flex h-24 w-20 shrink-0 items-center justify-center rounded-3xl border border-white/10 bg-gradient-to-b from-slate-700 to-slate-900 shadow-icon">
                    <Smartphone size={42} class="text-brand-300" />
                  </div>
                  <div class="min-w-0 flex-1">
                    <div class="flex items-center gap-2">
                      <h2 class="line-clamp-2 break-words text-2xl font-bold text-slate-100" title={deviceName(shown)}>
                        {deviceName(shown)}
                      </h2>
                      {waitingText(shown) !== null ? (
                        <LockKeyhole size={20} class="shrink-0 text-amber-300" />
                      ) : (
                        <CircleCheck size={20} class="shrink-0 text-emerald-400" />
                      )}
                    </div>
                    <p class="mt-1 break-all text-xs text-slate-500">{shown.udid}</p>
                    {waitingText(shown) !== null ? (
                      <p class="mt-2 max-w-xl text-sm text-amber-200/90" data-testid="device-waiting">
                        {waitingText(shown)}
                      </p>
                    ) : null}
                  </div>
                  {/* An iPhone that is not trusted yet is asked for the first time. */}
                  {waitingText(shown) !== null ? (
                    <TrustButton primary text="Доверять устройству" onClick={() => void trust()} />
                  ) : (
                    <TrustButton primary={false} text="Переподключить доверие" onClick={() => void trust()} />
                  )}
                </div>
                <div class="relative mt-5 grid grid-cols-2 gap-2 lg:grid-cols-4" data-testid="device-tiles">
                  {deviceTiles(shown).map((tile) => (
                    <DeviceInfoTile key={tile.label} label={tile.label} value={tile.value} />
                  ))}
                </div>
              </section>
            ) : null}
            {message ? (
              <p class="whitespace-pre-line rounded-xl border border-white/[0.06] px-4 py-3 text-sm text-slate-400" data-testid="device-message">
                {message}
              </p>
            ) : null}
            <section data-testid="installed-apps">
              <div class="flex items-center justify-between">
                <h2 class="font-bold text-slate-100">Установленные приложения</h2>
                {appsShown ? <span class="text-sm text-slate-500">{`${apps.length} найдено`}</span> : null}
              </div>
              <div class="mt-3">
                {!appsShown ? (
                  <div class="panel flex flex-col items-center gap-4 px-6 py-8 text-center">
                    <p class="text-sm text-slate-500">
                      Список приложений не загружается автоматически — это ускоряет открытие страницы.
                    </p>
                    <button type="button" class="btn-primary" disabled={appsLoading} onClick={() => void loadApps()}>
                      {appsLoading ? <LoaderCircle size={16} class="animate-spin" /> : <List size={16} />}
                      {appsLoading ? 'Загрузка…' : 'Показать приложения'}
                    </button>
                  </div>
                ) : apps.length === 0 ? (
                  <div class="panel px-6 py-8 text-center text-sm text-slate-500">Приложения не найдены</div>
                ) : (
                  <div class="grid gap-2 md:grid-cols-2">
                    {apps.map((app, index) => (
                      <div key={`${app.bundle_id}-${index}`} class="panel flex items-center gap-3 px-4 py-3" data-testid="installed-app">
                        <div class="min-w-0 flex-1">
                          <div class="truncate font-semibold text-slate-100" title={app.name ?? app.bundle_id}>
                            {app.name ?? app.bundle_id}
                          </div>
                          <div class="truncate text-xs text-slate-500" title={app.bundle_id}>
                            {app.bundle_id}
                          </div>
                        </div>
                        <span class="shrink-0 rounded-lg bg-white/5 px-2 py-1 text-xs text-slate-400">{app.version ?? '—'}</span>
                      </div>
                    ))}
                  </div>
                )}
              </div>
            </section>
          </>
        )}
      </div>
    </div>
  );
}
