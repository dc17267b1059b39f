import { Download, FolderOpen, History, RotateCcw, Smartphone, Store, X } from 'lucide-preact';
import type { CatalogInstallResolution } from '../../api/catalogue';
import { AppIcon } from './AppIcon';
import { compatibilityLine, displayText, iosLabel, isTruthy, trimmedText, versionLabel } from './catalogue.logic';
import { Layer } from './Layer';

export interface ResolutionDialogProps {
  resolution: CatalogInstallResolution;
  deviceIos: string | null;
  /** An export has been saved: its folder is worth opening. */
  exportSaved: boolean;
  onClose: () => void;
  onInstall: () => void;
  onExport: () => void;
  onOtherVersions: () => void;
  onOpenExports: () => void;
}

function SourceBox({ resolution }: { resolution: CatalogInstallResolution }) {
  const fromStore = resolution.source === 'app_store';
  const description = trimmedText(resolution.description);
  const minimum = iosLabel(resolution.min_ios);
  const look = fromStore ? 'border-emerald-400/20 bg-emerald-400/10' : 'border-amber-400/20 bg-amber-400/10';
  return (
    <div class={`mt-5 flex gap-3 rounded-2xl border p-4 ${look}`}>
      <div class="mt-0.5 text-brand-300">{fromStore ? <Store size={18} /> : <RotateCcw size={18} />}</div>
      <div class="min-w-0">
        <div class="text-sm font-semibold text-slate-100">{fromStore ? 'App Store' : 'Восстановление из покупок'}</div>
        <p class="mt-1 break-words text-xs leading-5 text-slate-400">{displayText(resolution.message)}</p>
        {description !== '' ? <p class="mt-1.5 break-words text-xs leading-5 text-slate-500">{description}</p> : null}
        {minimum !== null ? <p class="mt-1.5 text-xs text-slate-500">Минимальная система: {minimum}</p> : null}
      </div>
    </div>
  );
}

export function ResolutionDialog(props: ResolutionDialogProps) {
  const { resolution, deviceIos, exportSaved } = props;
  const compatibility = compatibilityLine(deviceIos, resolution.min_ios);
  return (
    <Layer level="z-50" onOutsidePress={props.onClose} onEscape={props.onClose} label={displayText(resolution.app_title)}>
      <div class="panel max-h-full w-full max-w-lg overflow-y-auto p-6">
        <div class="flex items-start gap-4">
          <AppIcon
            iconUrl={resolution.icon_url}
            letterOf={resolution.title}
            class="drop-shadow-icon-lg h-16 w-16 shrink-0 rounded-2xl"
            letterClass="text-2xl"
          />
          <div class="min-w-0 flex-1 pt-1">
            <h2 class="break-words text-xl font-bold leading-7 text-white">{displayText(resolution.app_title)}</h2>
            <p class="mt-1 break-words text-xs text-slate-500">
              {displayText(resolution.title)} · {versionLabel(resolution.version, resolution.min_ios)}
            </p>
            {compatibility !== null ? (
              <p class="mt-1.5 flex items-center gap-1.5 text-[11px] text-slate-600">
                <Smartphone size={12} />
                {compatibility}
              </p>
            ) : null}
          </div>
          <button
            type="button"
            aria-label="Закрыть диалог"
            class="-mr-2 -mt-1 flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-slate-400 transition-colors hover:bg-white/[0.07] hover:text-white"
            onClick={props.onClose}
          >
            <X size={17} />
          </button>
        </div>
        <SourceBox resolution={resolution} />
        <div class="mt-5 flex flex-col gap-2">
          <button type="button" class="btn-primary w-full" onClick={props.onInstall}>
            <Smartphone size={16} />
            Установить на iPhone
          </button>
          <button type="button" class="btn-secondary w-full" onClick={props.onExport}>
            <Download size={16} />
            Скачать IPA-файл
          </button>
          {isTruthy(resolution.show_account_versions) ? (
            <button type="button" class="btn-secondary w-full" onClick={props.onOtherVersions}>
              <History size={16} />
              Выбрать другую версию
            </button>
          ) : null}
          {exportSaved ? (
            <button type="button" class="btn-secondary w-full" onClick={props.onOpenExports}>
              <FolderOpen size={16} />
              Открыть папку Dravin
            </button>
          ) : null}
          <button type="button" class="btn-secondary w-full" onClick={props.onClose}>
            Отмена
          </button>
        </div>
      </div>
    </Layer>
  );
}
