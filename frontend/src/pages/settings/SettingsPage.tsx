import { Clipboard, FolderOpen, Info, KeyRound, LoaderCircle, Monitor, Moon, RefreshCw, Save, Sun, Wrench } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { OtaProgress, UpdateCheckResult } from '../../api/catalogue';
import type { CachedIpa } from '../../api/records';
import type { AppSettings, AppVersionInfo } from '../../api/types';
import { listen } from '../../ipc/bridge';
import { openDialog } from '../../ipc/dialog';
import { applyAppearance } from '../../shell/appearance';
import { callCommand, errorText } from '../../shell/call-command';
import { setDetailedErrors } from '../../shell/errors';
import { PageHeader } from '../../shell/PageHeader';
import { useAlive } from '../../shell/use-alive';
import { MaintenanceSection } from './MaintenanceSection';
import { ChoiceButton, FolderField, MessageBox, SectionHeading, SwitchRow } from './SettingsParts';
import {
  BUILT_IN_VERSION,
  cacheFolderChanged,
  cacheViewFromLoad,
  defaultSettings,
  DEV_MENU_CLICKS,
  DEV_MENU_KEY,
  formFromLoaded,
  KEY_MODE_OPTIONS,
  keyModeOf,
  LITE_OPTIONS,
  TEXTS,
  versionLine,
  withKeyMode,
  type KeyMode,
} from './settings.logic';

const THEMES = [
  { theme: 'light', label: 'Светлая', Icon: Sun },
  { theme: 'dark', label: 'Тёмная', Icon: Moon },
  { theme: 'system', label: 'Системная', Icon: Monitor },
] as const;

// The open project whose App Store client the application drives.
const UPSTREAM = { name: 'ipatool', author: 'majd', url: 'https://github.com/majd/ipatool' } as const;

/** Where an answer is shown: under the header, or in the section of the control pressed. */
type MessagePlace = 'top' | 'key' | 'maintenance' | 'about';

function devMenuStored(): boolean {
  try {
    return sessionStorage.getItem(DEV_MENU_KEY) === '1';
  } catch {
    return false;
  }
}

export function SettingsPage() {
  const alive = useAlive();
  const [form, setForm] = useState<AppSettings>(defaultSettings);
  const [busy, setBusy] = useState(true);
  // Saving sends the whole form, so the defaults of a failed load must never reach the backend.
  const [loaded, setLoaded] = useState(false);
  // Each text set is a new message, even when it repeats the one shown: the box is drawn afresh,
  // in the section whose control was pressed.
  const [message, setMessageState] = useState<{ text: string; serial: number; place: MessagePlace }>({
    text: '',
    serial: 0,
    place: 'top',
  });
  const messageAt =
    (place: MessagePlace) =>
    (text: string): void =>
      setMessageState((current) => ({ text, place, serial: current.serial + 1 }));
  const setMessage = messageAt('top');
  const messageBox = (place: MessagePlace, extra = 'mt-4') =>
    message.text && message.place === place ? <MessageBox key={message.serial} text={message.text} class={extra} /> : null;
  const [cacheSize, setCacheSize] = useState('—');
  const [cached, setCached] = useState<CachedIpa[]>([]);
  const [cacheError, setCacheError] = useState('');
  // The cache folder of the settings the list was read for.
  const listedFolder = useRef('');
  const [update, setUpdate] = useState<UpdateCheckResult | null>(null);
  const [downloadPercent, setDownloadPercent] = useState(0);
  const [versionInfo, setVersionInfo] = useState<AppVersionInfo>(BUILT_IN_VERSION);
  const [randomKey, setRandomKey] = useState('');
  const [devMenu, setDevMenu] = useState(devMenuStored);
  const [versionClicks, setVersionClicks] = useState(0);

  const change = (patch: Partial<AppSettings>): void => setForm((current) => ({ ...current, ...patch }));

  async function loadRandomKey(mode: KeyMode): Promise<void> {
    if (mode !== 'random') {
      setRandomKey('');
      return;
    }
    try {
      const key = await callCommand<string>('get_ipatool_random_passphrase');
      if (alive()) setRandomKey(typeof key === 'string' ? key : '');
    } catch {
      if (alive()) setRandomKey('');
    }
  }

  // The cache section as the folder holds it now; a failure stays in the section.
  async function reloadCache(): Promise<void> {
    const [size, list] = await Promise.allSettled([
      callCommand<number>('get_cache_size'),
      callCommand<CachedIpa[]>('list_cached_ipas'),
    ]);
    if (!alive()) return;
    const view = cacheViewFromLoad(size, list);
    setCacheSize(view.sizeText);
    setCached(view.cached);
    setCacheError(view.error);
  }

  // The form is loaded once get_settings has answered: the other three calls only fill their
  // own parts, so a cache folder that cannot be listed still leaves the form savable.
  async function firstLoad(): Promise<void> {
    const settingsCall = callCommand<AppSettings>('get_settings');
    void reloadCache();
    callCommand<AppVersionInfo>('get_app_version_info').then(
      (info) => {
        if (alive()) setVersionInfo(info);
      },
      (failure) => {
        if (alive()) setMessage(errorText(failure));
      },
    );
    try {
      const next = formFromLoaded(await settingsCall);
      if (!alive()) return;
      setForm(next);
      listedFolder.current = next.downloads_dir;
      setDetailedErrors(next.detailed_errors === true);
      applyAppearance(next);
      setLoaded(true);
      await loadRandomKey(keyModeOf(next.ipatool_keychain_mode));
    } catch (failure) {
      if (alive()) setMessage(errorText(failure));
    }
    if (alive()) setBusy(false);
  }

  useEffect(() => {
    void firstLoad();
    return listen<OtaProgress>('ota-progress', (payload) => {
      if (alive() && typeof payload?.percent === 'number') setDownloadPercent(payload.percent);
    });
  }, []);

  // Runs an action under the busy flag; its failure becomes the message at `place`.
  async function withBusy(place: MessagePlace, action: () => Promise<void>): Promise<void> {
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      if (alive()) messageAt(place)(errorText(failure));
    }
    if (alive()) setBusy(false);
  }

  const save = (): Promise<void> =>
    withBusy('top', async () => {
      const sent = form;
      // The earlier message goes while the save runs, so a second save is seen to happen.
      setMessage('');
      await callCommand('save_settings', { settings: sent });
      if (!alive()) return;
      setDetailedErrors(sent.detailed_errors === true);
      applyAppearance(sent);
      // The list and size shown are of the folder they were read from.
      const reloadingCache = cacheFolderChanged(listedFolder.current, sent.downloads_dir);
      listedFolder.current = sent.downloads_dir;
      await Promise.all([loadRandomKey(keyModeOf(sent.ipatool_keychain_mode)), reloadingCache ? reloadCache() : null]);
      if (alive()) setMessage(TEXTS.saved);
    });

  function chooseKeyMode(mode: KeyMode): void {
    setForm((current) => withKeyMode(current, mode));
    void loadRandomKey(mode);
  }

  async function copyKey(): Promise<void> {
    try {
      await navigator.clipboard.writeText(randomKey);
      if (alive()) messageAt('key')(TEXTS.keyCopied);
    } catch (failure) {
      if (alive()) messageAt('key')(errorText(failure));
    }
  }

  const regenerate = (): Promise<void> =>
    withBusy('key', async () => {
      const key = await callCommand<string>('regenerate_ipatool_random_passphrase');
      if (!alive()) return;
      setRandomKey(typeof key === 'string' ? key : '');
      messageAt('key')(TEXTS.keyRegenerated);
    });

  async function pickFolder(field: 'downloads_dir' | 'exports_dir'): Promise<void> {
    try {
      const answer = await openDialog({ directory: true, multiple: false });
      if (alive() && typeof answer === 'string') change({ [field]: answer });
    } catch {
      // A failing dialog changes nothing.
    }
  }

  function clickVersion(): void {
    if (devMenu) return;
    const clicks = versionClicks + 1;
    setVersionClicks(clicks);
    if (clicks >= DEV_MENU_CLICKS) {
      try {
        sessionStorage.setItem(DEV_MENU_KEY, '1');
      } catch {
        // The menu still opens for this visit.
      }
      setDevMenu(true);
      messageAt('about')(TEXTS.devMenuOpened);
    }
  }

  function hideDevMenu(): void {
    try {
      sessionStorage.removeItem(DEV_MENU_KEY);
    } catch {
      // Nothing stored, nothing to remove.
    }
    setVersionClicks(0);
    setDevMenu(false);
  }

  if (busy && form.downloads_dir === '') {
    return (
      <div class="flex h-full min-h-[60vh] items-center justify-center" data-testid="settings-loader">
        <LoaderCircle size={32} class="animate-spin text-brand-300" />
      </div>
    );
  }

  const mode = keyModeOf(form.ipatool_keychain_mode);
  return (
    <div class="mx-auto w-full max-w-[64rem] p-7 lg:p-9">
      <PageHeader
        title="Настройки"
        subtitle="Папка загрузок, оформление и обслуживание"
        actions={
          <button type="button" class="btn-primary" disabled={busy || !loaded} onClick={() => void save()}>
            <Save size={16} />
            Сохранить
          </button>
        }
      />
      {messageBox('top', 'mt-6')}

      <div class="mt-6 flex flex-col gap-5">
        <section class="panel p-6">
          <SectionHeading Icon={FolderOpen} title="Загрузки" />
          <p class="mt-2 text-xs text-slate-500">
            ipatool 2.3.1 или новее возьмите из выпусков его проекта (github.com/majd/ipatool) и положите в PATH или
            рядом с Dravin, в resources/lib.
          </p>
          <div class="mt-5 text-xs font-medium text-slate-400">Кэш IPA (внутренний)</div>
          <FolderField
            name="downloads_dir"
            value={form.downloads_dir}
            onInput={(value) => change({ downloads_dir: value })}
            onPick={() => void pickFolder('downloads_dir')}
          />
          <div class="mt-5 text-xs font-medium text-slate-400">Экспорт IPA</div>
          <p class="mt-1 text-xs text-slate-500">
            Зашифрованные IPA из покупок Apple ID сохраняются сюда для передачи на другой компьютер.
          </p>
          <FolderField
            name="exports_dir"
            value={form.exports_dir}
            tooltip="Выбрать папку"
            onInput={(value) => change({ exports_dir: value })}
            onPick={() => void pickFolder('exports_dir')}
          />
        </section>

        <section class="panel p-6">
          <SectionHeading Icon={KeyRound} title="Ключ ipatool" />
          <p class="mt-2 text-xs text-slate-500">Как ipatool шифрует сессию Apple ID на этом компьютере.</p>
          <div class="mt-4 grid grid-cols-2 gap-3">
            {KEY_MODE_OPTIONS.map((option) => (
              <ChoiceButton key={option.mode} selected={mode === option.mode} class="text-left" onClick={() => chooseKeyMode(option.mode)}>
                <span class="block text-sm font-semibold">{option.label}</span>
                <span class="mt-0.5 block text-xs opacity-80">{option.hint}</span>
              </ChoiceButton>
            ))}
          </div>
          {mode === 'random' ? (
            <div class="mt-5">
              <div class="text-xs font-medium text-slate-400">Случайный ключ</div>
              <div class="mt-2 flex gap-2">
                <input
                  class="field font-mono"
                  name="random_key"
                  readOnly
                  type={randomKey === '' ? 'text' : 'password'}
                  value={randomKey === '' ? TEXTS.keyPending : randomKey}
                />
                <button
                  type="button"
                  class="btn-secondary h-11 w-11 shrink-0 p-0"
                  title="Копировать"
                  aria-label="Копировать"
                  disabled={randomKey === ''}
                  onClick={() => void copyKey()}
                >
                  <Clipboard size={16} />
                </button>
                <button
                  type="button"
                  class="btn-secondary h-11 w-11 shrink-0 p-0"
                  title="Сгенерировать новый"
                  aria-label="Сгенерировать новый"
                  disabled={busy}
                  onClick={() => void regenerate()}
                >
                  <RefreshCw size={16} />
                </button>
              </div>
              <p class="mt-2 text-xs text-slate-500">
                Сохраните ключ, если переносите Dravin на другой компьютер. Новый ключ потребует повторного входа в Apple ID.
              </p>
            </div>
          ) : (
            <div class="mt-5">
              <div class="text-xs font-medium text-slate-400">Свой ключ шифрования</div>
              <input
                class="field mt-2"
                type="password"
                name="custom_key"
                autocomplete="off"
                value={form.ipatool_keychain_passphrase ?? ''}
                onInput={(event) => change({ ipatool_keychain_passphrase: event.currentTarget.value })}
              />
            </div>
          )}
          {messageBox('key')}
        </section>

        <div class="grid gap-5 md:grid-cols-2">
          <section class="panel flex flex-col gap-4 p-6">
            <SectionHeading Icon={Sun} title="Оформление" />
            <div class="grid grid-cols-3 gap-2">
              {THEMES.map(({ theme, label, Icon }) => (
                <ChoiceButton key={theme} selected={form.theme === theme} class="flex flex-col items-center gap-1.5" onClick={() => change({ theme })}>
                  <Icon size={18} />
                  <span class="text-xs font-semibold">{label}</span>
                </ChoiceButton>
              ))}
            </div>
            <SwitchRow label="Lite-дизайн (для слабых ПК)" checked={form.lite_design} onChange={(on) => change({ lite_design: on })} />
            <p class="text-xs text-slate-500">Можно оставить только нужные оптимизации. Перезапуск не нужен — сохраните настройки.</p>
            {form.lite_design ? (
              <div class="rounded-xl border border-white/[0.06] bg-black/10 p-4" data-testid="lite-options">
                <div class="text-[10px] font-bold uppercase tracking-wider text-slate-500">Оптимизации Lite</div>
                <div class="mt-3 flex flex-col gap-3">
                  {LITE_OPTIONS.map((option) => (
                    <SwitchRow
                      key={option.key}
                      label={option.label}
                      hint={option.hint}
                      checked={form[option.key]}
                      onChange={(on) => change({ [option.key]: on })}
                    />
                  ))}
                </div>
              </div>
            ) : null}
            <SwitchRow label="Автопроверка обновлений" checked={form.auto_update} onChange={(on) => change({ auto_update: on })} />
          </section>

          <MaintenanceSection
            busy={busy}
            cacheSize={cacheSize}
            cached={cached}
            cacheError={cacheError}
            update={update}
            downloadPercent={downloadPercent}
            alive={alive}
            setBusy={setBusy}
            setMessage={messageAt('maintenance')}
            message={messageBox('maintenance', '')}
            setCacheSize={setCacheSize}
            setCached={setCached}
            setCacheError={setCacheError}
            reloadCache={reloadCache}
            setUpdate={setUpdate}
            setDownloadPercent={setDownloadPercent}
          />
        </div>

        <section class="panel p-6">
          <SectionHeading Icon={Info} title="О приложении" />
          <p class="mt-3 text-sm text-slate-400">
            Приложение сделано на основе {UPSTREAM.name.toUpperCase()} —{' '}
            <a class="text-brand-300 underline" href={UPSTREAM.url} target="_blank" rel="noopener noreferrer">
              {`${UPSTREAM.author}/${UPSTREAM.name}`}
            </a>
          </p>
          <button
            type="button"
            tabIndex={-1}
            class="mt-3 cursor-default text-xs text-slate-600"
            data-testid="version-line"
            onClick={clickVersion}
          >
            {versionLine(versionInfo)}
          </button>
          {messageBox('about', 'mt-3')}
        </section>

        {devMenu ? (
          <section class="panel p-6" data-testid="dev-menu">
            <SectionHeading Icon={Wrench} title="Меню разработчика" />
            <SwitchRow
              class="mt-4 rounded-xl border border-amber-400/30 bg-amber-400/[0.06] p-4"
              label="Подробные ошибки"
              hint="Показывает полный лог ipatool. Лог может содержать технические адреса."
              hintClass="text-amber-300"
              checked={form.detailed_errors}
              onChange={(on) => change({ detailed_errors: on })}
            />
            <button type="button" class="btn-secondary mt-4 w-full" onClick={hideDevMenu}>
              Скрыть меню разработчика
            </button>
          </section>
        ) : null}
      </div>
    </div>
  );
}
