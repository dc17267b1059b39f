import { RefreshCw } from 'lucide-preact';
import { PageHeader } from '../../shell/PageHeader';
import { CardGrid } from './CardGrid';
import { headerSubtitle } from './catalogue.logic';
import { NoticeTiles } from './NoticeTiles';
import { BusyOverlay, ErrorDialog } from './overlays';
import { ResolutionDialog } from './ResolutionDialog';
import { SearchRow } from './SearchRow';
import { NothingFound, StatusBox } from './StatusBox';
import { useCataloguePage, type CataloguePageState } from './use-catalogue-page';
import { VersionsPanel } from './VersionsPanel';

function ListArea({ page }: { page: CataloguePageState }) {
  if (page.isLoading) return <StatusBox kind="loading" text="Загрузка каталога…" />;
  if (page.loadError !== '') return <StatusBox kind="error" text={page.loadError} />;
  if (page.catalogueItems.length === 0) return <StatusBox kind="error" text="Каталог пока пуст" />;
  if (page.shownItems.length === 0) return <NothingFound />;
  return <CardGrid entries={page.shownItems} onPress={page.resolveApp} />;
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

      {page.isBusy && !page.versionsOpen ? (
        <BusyOverlay text={page.busyText} onLeave={page.leaveCheck} waiting={page.waitingJobs.length > 0} />
      ) : null}
      {resolution ? (
        <ResolutionDialog
          resolution={resolution}
          deviceIos={page.deviceIos}
          exportSaved={page.exportSaved}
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
