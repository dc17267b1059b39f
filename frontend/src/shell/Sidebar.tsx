import { CircleUser, LayoutGrid, MonitorSmartphone, Settings, Smartphone, type LucideIcon } from 'lucide-preact';
import logoUrl from '../assets/dravin-icon.png';
import { DragRegion } from './DragRegion';
import { routeHref, type RoutePath } from './routes';

interface NavEntry {
  path: RoutePath;
  text: string;
  Icon: LucideIcon;
}

const MAIN_ENTRIES: readonly NavEntry[] = [
  { path: '/', text: 'Каталог', Icon: LayoutGrid },
  { path: '/devices', text: 'Устройства', Icon: Smartphone },
  { path: '/account', text: 'Аккаунт', Icon: CircleUser },
  { path: '/installs', text: 'Установки', Icon: MonitorSmartphone },
];

const SETTINGS_ENTRY: NavEntry = { path: '/settings', text: 'Настройки', Icon: Settings };

function NavLink({ entry, current }: { entry: NavEntry; current: RoutePath }) {
  // Exact comparison: "/" is active on the start page only.
  const active = entry.path === current;
  const state = active ? 'nav-link-active' : 'nav-link hover:bg-black/5 dark:hover:bg-white/[0.04]';
  return (
    <a
      href={routeHref(entry.path)}
      class={`${state} flex items-center gap-3 rounded-xl px-3 py-2.5 text-sm font-medium transition-colors`}
      aria-current={active ? 'page' : undefined}
    >
      <entry.Icon size={18} />
      <span>{entry.text}</span>
    </a>
  );
}

export interface SidebarProps {
  current: RoutePath;
  version: string;
}

export function Sidebar({ current, version }: SidebarProps) {
  return (
    <aside class="app-sidebar flex w-[236px] shrink-0 flex-col px-4 pb-4">
      <DragRegion class="flex h-[76px] shrink-0 items-center gap-3 px-1">
        <img
          src={logoUrl}
          alt="Dravin"
          draggable={false}
          class="h-10 w-10 shrink-0 rounded-xl shadow-glow"
        />
        <div class="min-w-0">
          <div class="font-bold leading-5 text-theme">Dravin</div>
          <div class="text-[10px] leading-4 text-muted">Beta {version}</div>
        </div>
      </DragRegion>
      <nav class="mt-5 flex flex-col gap-1.5">
        {MAIN_ENTRIES.map((entry) => (
          <NavLink key={entry.path} entry={entry} current={current} />
        ))}
      </nav>
      <div class="mt-auto flex flex-col pt-4">
        <NavLink entry={SETTINGS_ENTRY} current={current} />
      </div>
    </aside>
  );
}
