// Records of the catalogue, restore-probe and update commands and events, as the pages read them.
// Values from the vendor service are typed loosely: the page must not fail on odd data.

/** One entry of fetch_catalog's list, used as the service sent it. */
export interface CatalogueEntry {
  id?: unknown;
  title?: unknown;
  aliases?: unknown;
  version?: unknown;
  min_ios?: unknown;
  in_store?: unknown;
  icon_url?: unknown;
  color?: unknown;
  [key: string]: unknown;
}

export interface CatalogInstallInput {
  title: unknown;
  bundle_id: unknown;
  app_store_id: unknown;
  in_store: unknown;
  min_ios: unknown;
  version?: unknown;
  external_version_id: unknown;
}

export interface CatalogInstallResolution {
  app_id: string;
  app_title: string;
  title: string;
  description?: unknown;
  version: unknown;
  bundle_id: unknown;
  app_store_id: unknown;
  min_ios: unknown;
  icon_url: unknown;
  in_store: unknown;
  source: string;
  message: string;
  show_account_versions: unknown;
  external_version_id?: unknown;
}

export interface RestoreProbeItem {
  app_id: string;
  app_title: string;
  title: string;
  description?: unknown;
  version: unknown;
  bundle_id: unknown;
  app_store_id: unknown;
  min_ios: unknown;
  icon_url: unknown;
  in_store: unknown;
  device_compatible?: boolean | null;
  external_version_id?: unknown;
}

export interface AccountRestoreProbe {
  device_ios: unknown;
  items: RestoreProbeItem[];
}

export interface UpdateCheckResult {
  has_update: boolean;
  version: string | null;
  build: string | null;
  download_url: string | null;
  notes: string | null;
  mandatory: boolean;
}

/** Payload of "ota-available". */
export interface OtaAvailable {
  update: UpdateCheckResult;
  auto_install: boolean;
}

/** Payload of "ota-progress". */
export interface OtaProgress {
  percent: number;
}

/** Payload of "app-update-found". */
export interface AppUpdateFound {
  app_id: string;
  title: string;
  bundle_id: string;
  installed_version: string;
  remote_version: string;
  in_store: boolean;
  app_store_id: string | null;
  min_ios: string | null;
}
