import { RefreshCw } from 'lucide-preact';
import { PageHeader } from '../../shell/PageHeader';
import { AppCard } from './AppCard';
import { headerSubtitle } from './catalogue.logic';
import { NoticeTiles } from './NoticeTiles';
import { BusyOverlay, ErrorDialog } from './overlays';
import { ResolutionDialog } from './ResolutionDialog';
import { SearchRow } from './SearchRow';
import { NothingFound, StatusBox } from './StatusBox';
import { useCataloguePage, type CataloguePageState } from './use-catalogue-page';
import { VersionsPanel } from './VersionsPanel';

// Keys by id, so that cards keep their elements while the search reorders them; a repeated or
// missing id falls back to the position.
function cardKeys(entries: readonly { id?: unknown }[]): string[] {
  const seen = new Set<string>();
  return entries.map((entry, index) => {
    const key = typeof entry.id === 'string' ? `id:${entry.id}` : '';
    if (key === '' || seen.has(key)) return `at:${index}`;
    seen.add(key);
    return key;
  });
}

function ListArea({ page }: { page: CataloguePageState }) {
  if (page.isLoading) return <StatusBox kind="loading" text="Загрузка каталога…" />;
  if (page.loadError !== '') return <StatusBox kind="error" text={page.loadError} />;
  if (page.catalogueItems.length === 0) return <StatusBox kind="error" text="Каталог пока пуст" />;
  if (page.shownItems.length === 0) return <NothingFound />;
  const keys = cardKeys(page.shownItems);
  return (
    <div class="grid grid-cols-[repeat(auto-fill,minmax(230px,1fr))] gap-4">
      {page.shownItems.map((entry, index) => (
        <AppCard key={keys[index]} entry={entry} onPress={page.resolveApp} />
      ))}
    </div>
  );
}

export function CataloguePage() {
  const page = useCataloguePage();
  const { resolution } = page;
  return (
    <div class="mx-auto w-full max-w-[1500px] px-7 py-7 lg:px-9">
      <PageHeader
        title="Каталог"
        subtitle={headerSubtitle(page.deviceIos)}
        actions={
          <button type="button" class="btn-secondary" onClick={() => void page.loadCatalogue()}>
            <RefreshCw size={15} />
            Обновить
          </button>
        }
      />
      <NoticeTiles onPickIpa={() => void page.queueLocalIpa()} />
      <SearchRow query={page.searchQuery} onChange={page.setSearchQuery} found={page.shownItems.length} />
      <div class="mt-5">
        <ListArea page={page} />
      </div>

      {page.isBusy && !page.versionsOpen ? <BusyOverlay text={page.busyText} /> : null}
      {resolution ? (
        <ResolutionDialog
          resolution={resolution}
          deviceIos={page.deviceIos}
          exportQueued={page.exportQueued}
          onClose={page.closeResolution}
          onInstall={page.queueInstall}
          onExport={page.queueExport}
          onOtherVersions={page.openVersions}
          onOpenExports={page.queueOpenExportsFolder}
        />
      ) : null}
      {page.resolveError !== '' && !page.isBusy ? <ErrorDialog text={page.resolveError} onClose={page.closeError} /> : null}
      {page.versionsOpen && resolution ? (
        <VersionsPanel
          appTitle={resolution.app_title}
          isBusy={page.isBusy}
          busyText={page.busyText}
          probe={page.restoreProbe}
          onClose={page.closeVersions}
          onRefresh={() => void page.probeVersions(resolution.app_id)}
          onPick={page.pickVersion}
        />
      ) : null}
    </div>
  );
}
