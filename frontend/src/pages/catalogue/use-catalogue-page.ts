// State and actions of the Catalogue page. Every answer is applied when it arrives, unless the
// page has been left by then: a left page changes nothing, navigates nowhere and writes nothing.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type {
  AccountRestoreProbe,
  CatalogInstallResolution,
  CatalogueEntry,
  RestoreProbeItem,
} from '../../api/catalogue';
import type { InstallProgress } from '../../api/records';
import { listen } from '../../ipc/bridge';
import { openDialog } from '../../ipc/dialog';
import { callCommand, errorText } from '../../shell/call-command';
import { routeHref } from '../../shell/routes';
import {
  deviceIosOf,
  EXPORT_QUEUED_KEY,
  exportInput,
  exportsOf,
  installInput,
  isFinalStatus,
  probeItemToResolution,
  sessionHoldingJobs,
} from './catalogue.logic';
import { prepareSearchIndex, searchCatalogue } from './search.logic';

export const RESOLVE_BUSY_TEXT = 'Проверяем доступные версии в покупках Apple ID…';
export const PROBE_BUSY_TEXT = 'Проверяем покупки Apple ID для этого приложения…';

const LOCAL_IPA_DIALOG = {
  multiple: false,
  directory: false,
  filters: [{ name: 'iOS application', extensions: ['ipa'] }],
};

// The key keeps its old name; "1" now stands for an export that was saved in this session.
function readExportSaved(): boolean {
  try {
    return window.sessionStorage.getItem(EXPORT_QUEUED_KEY) === '1';
  } catch {
    return false;
  }
}

function writeExportSaved(): void {
  try {
    window.sessionStorage.setItem(EXPORT_QUEUED_KEY, '1');
  } catch {
    // Without storage the button is still offered for the rest of this visit.
  }
}

function goToInstalls(): void {
  window.location.hash = routeHref('/installs');
}

export function useCataloguePage() {
  const alive = useRef(true);
  // Stops the slices that make the search index of the list shown before.
  const stopIndexing = useRef<() => void>(() => {});
  const [catalogueItems, setCatalogueItems] = useState<CatalogueEntry[]>([]);
  const [searchQuery, setSearchQuery] = useState('');
  const [isLoading, setIsLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [resolution, setResolution] = useState<CatalogInstallResolution | null>(null);
  const [resolveError, setResolveError] = useState('');
  const [isBusy, setIsBusy] = useState(false);
  const [busyText, setBusyText] = useState('');
  const [deviceIos, setDeviceIos] = useState<string | null>(null);
  const [restoreProbe, setRestoreProbe] = useState<AccountRestoreProbe | null>(null);
  const probeCache = useRef(new Map<string, AccountRestoreProbe>());
  const [versionsOpen, setVersionsOpen] = useState(false);
  const [exportSaved, setExportSaved] = useState(readExportSaved);
  // Exports of the job table, whose end the page watches for a saved one.
  const exportIds = useRef(new Set<string>());
  // Counts the cards' checks: a check that was left, or that a newer one replaced, is dropped.
  const check = useRef(0);
  // The running jobs that hold the Apple ID's session the check waits for, until they end.
  const [waitingJobs, setWaitingJobs] = useState<string[]>([]);

  // Runs `then` with the answer only while the page is still shown.
  const whileShown =
    <T,>(then: (value: T) => void) =>
    (value: T): void => {
      if (alive.current) then(value);
    };

  async function refreshDeviceIos(): Promise<void> {
    try {
      const info = await callCommand('get_device_info');
      if (alive.current) setDeviceIos(deviceIosOf(info));
    } catch {
      if (alive.current) setDeviceIos(null);
    }
  }

  async function loadCatalogue(): Promise<void> {
    setIsLoading(true);
    setLoadError('');
    try {
      const list = await callCommand<unknown>('fetch_catalog');
      if (!alive.current) return;
      const items = Array.isArray(list) ? (list as CatalogueEntry[]) : [];
      setCatalogueItems(items);
      // The search index, made in slices between the page's other work before the first keystroke needs it.
      stopIndexing.current();
      stopIndexing.current = prepareSearchIndex(items);
      await refreshDeviceIos();
    } catch (failure) {
      if (alive.current) setLoadError(errorText(failure));
    } finally {
      if (alive.current) setIsLoading(false);
    }
  }

  function markExportSaved(): void {
    setExportSaved(true);
    writeExportSaved();
  }

  // What runs beside a check: jobs that hold the session make it wait, and a saved export
  // earns the dialog its folder button.
  async function lookAtJobs(stillChecking: () => boolean): Promise<void> {
    let list: unknown;
    try {
      list = await callCommand<unknown>('list_install_jobs');
    } catch {
      return;
    }
    if (!alive.current) return;
    const exports = exportsOf(list);
    for (const id of exports.ids) exportIds.current.add(id);
    if (exports.saved) markExportSaved();
    const holding = sessionHoldingJobs(list);
    if (stillChecking() && holding.length > 0) setWaitingJobs(holding);
  }

  async function resolveApp(item: CatalogueEntry): Promise<void> {
    const run = ++check.current;
    const isCurrent = (): boolean => alive.current && check.current === run;
    setIsBusy(true);
    setBusyText(RESOLVE_BUSY_TEXT);
    setResolveError('');
    setResolution(null);
    setVersionsOpen(false);
    setRestoreProbe(null);
    setWaitingJobs([]);
    const resolving = callCommand<CatalogInstallResolution>('resolve_catalog_install', {
      input: { appId: item.id, restoreOnly: false },
    });
    let answered = false;
    void lookAtJobs(() => isCurrent() && !answered);
    try {
      const answer = await resolving;
      if (isCurrent()) setResolution(answer);
    } catch (failure) {
      if (isCurrent()) setResolveError(errorText(failure));
    } finally {
      answered = true;
      if (isCurrent()) {
        setIsBusy(false);
        setWaitingJobs([]);
      }
    }
  }

  // The backend's check goes on (a keyring that does not answer can hold it for a minute);
  // its answer is dropped when it comes.
  function leaveCheck(): void {
    check.current += 1;
    setIsBusy(false);
    setWaitingJobs([]);
  }

  async function probeVersions(appId: string): Promise<void> {
    setVersionsOpen(true);
    setRestoreProbe(null);
    setIsBusy(true);
    setBusyText(PROBE_BUSY_TEXT);
    setResolveError('');
    try {
      const answer = await callCommand<AccountRestoreProbe>('probe_account_restore_for_app', { input: { appId } });
      if (!alive.current) return;
      setRestoreProbe(answer);
      probeCache.current.set(appId, answer);
      await refreshDeviceIos();
    } catch (failure) {
      if (!alive.current) return;
      setResolveError(errorText(failure));
      setVersionsOpen(false);
    } finally {
      if (alive.current) setIsBusy(false);
    }
  }

  function openVersions(): void {
    if (!resolution) return;
    const cached = probeCache.current.get(resolution.app_id);
    if (cached) {
      setRestoreProbe(cached);
      setVersionsOpen(true);
    } else {
      void probeVersions(resolution.app_id);
    }
  }

  function pickVersion(item: RestoreProbeItem): void {
    setVersionsOpen(false);
    setResolution(probeItemToResolution(item));
  }

  const showFailure = whileShown<unknown>((failure) => setResolveError(errorText(failure)));

  function queueInstall(): void {
    if (!resolution) return;
    callCommand('enqueue_catalog_install', { input: installInput(resolution) }).then(
      whileShown(() => {
        setResolution(null);
        goToInstalls();
      }),
      showFailure,
    );
  }

  function queueExport(): void {
    if (!resolution) return;
    callCommand('enqueue_catalog_export', { input: exportInput(resolution) }).then(
      whileShown(() => {
        setResolution(null);
        goToInstalls();
      }),
      showFailure,
    );
  }

  function queueOpenExportsFolder(): void {
    callCommand('enqueue_open_exports_folder').then(whileShown(goToInstalls), showFailure);
  }

  async function queueLocalIpa(): Promise<void> {
    try {
      const path = await openDialog(LOCAL_IPA_DIALOG);
      if (!alive.current || typeof path !== 'string') return;
      await callCommand('enqueue_local_install', { path });
      if (alive.current) goToInstalls();
    } catch (failure) {
      showFailure(failure);
    }
  }

  useEffect(() => {
    alive.current = true;
    void loadCatalogue();
    const stopProgress = listen<InstallProgress>('install-progress', (event) => {
      if (!alive.current || typeof event !== 'object' || event === null || !isFinalStatus(event.status)) return;
      if (event.status === 'done' && exportIds.current.has(event.job_id)) markExportSaved();
      setWaitingJobs((ids) => (ids.includes(event.job_id) ? ids.filter((id) => id !== event.job_id) : ids));
    });
    return () => {
      alive.current = false;
      stopIndexing.current();
      stopProgress();
    };
  }, []);

  const shownItems = useMemo(() => searchCatalogue(catalogueItems, searchQuery), [catalogueItems, searchQuery]);

  return {
    catalogueItems,
    shownItems,
    searchQuery,
    setSearchQuery,
    isLoading,
    loadError,
    resolution,
    closeResolution: () => setResolution(null),
    resolveError,
    closeError: () => setResolveError(''),
    isBusy,
    busyText,
    deviceIos,
    restoreProbe,
    versionsOpen,
    closeVersions: () => setVersionsOpen(false),
    exportSaved,
    waitingJobs,
    leaveCheck,
    loadCatalogue,
    resolveApp,
    openVersions,
    probeVersions,
    pickVersion,
    queueInstall,
    queueExport,
    queueOpenExportsFolder,
    queueLocalIpa,
  };
}

export type CataloguePageState = ReturnType<typeof useCataloguePage>;
