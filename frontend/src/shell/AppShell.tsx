import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { AppSettings, AppVersionInfo } from '../api/types';
import { AccountPage } from '../pages/account/AccountPage';
import { CataloguePage } from '../pages/catalogue/CataloguePage';
import { DevicesPage } from '../pages/devices/DevicesPage';
import { InstallsPage } from '../pages/installs/InstallsPage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { applyAppearance } from './appearance';
import { callCommand } from './call-command';
import { setDetailedErrors } from './errors';
import { RestartNotice } from './RestartNotice';
import { useHashRoute, type RoutePath } from './routes';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';
import { UpdateBanners } from './UpdateBanners';

export const INITIAL_VERSION = '1.0.1';

const PAGES: Record<RoutePath, ComponentType> = {
  '/': CataloguePage,
  '/devices': DevicesPage,
  '/account': AccountPage,
  '/installs': InstallsPage,
  '/settings': SettingsPage,
};

const isMac = (): boolean => typeof navigator !== 'undefined' && navigator.platform.includes('Mac');

// The shell's own start-up calls keep their defaults on failure: dark theme, detailed errors off,
// the built-in version label.
function loadStartupState(setVersion: (version: string) => void): void {
  callCommand<AppSettings>('get_settings')
    .then((settings) => {
      if (typeof settings !== 'object' || settings === null) return;
      setDetailedErrors(settings.detailed_errors === true);
      applyAppearance(settings);
    })
    .catch(() => {});
  callCommand<AppVersionInfo>('get_app_version_info')
    .then((info) => {
      if (typeof info?.version === 'string') setVersion(info.version);
    })
    .catch(() => {});
}

export function AppShell() {
  const route = useHashRoute();
  const [version, setVersion] = useState(INITIAL_VERSION);
  useEffect(() => loadStartupState(setVersion), []);
  const Page = PAGES[route];
  return (
    <div class={`app-shell flex h-full w-full overflow-hidden${isMac() ? ' is-mac' : ''}`}>
      <Sidebar current={route} version={version} />
      <div class="flex min-w-0 flex-1 flex-col">
        <TitleBar />
        <RestartNotice />
        <UpdateBanners />
        <main class="min-h-0 flex-1 overflow-y-auto">
          <Page />
        </main>
      </div>
    </div>
  );
}
