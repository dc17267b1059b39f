// Records of the backend as the pages read them.

export type ThemeSetting = 'light' | 'dark' | 'system';
export type KeychainMode = 'random' | 'custom';

export interface AppSettings {
  downloads_dir: string;
  exports_dir: string;
  theme: ThemeSetting | string;
  auto_update: boolean;
  lite_design: boolean;
  detailed_errors: boolean;
  lite_static_loaders: boolean;
  lite_reduce_motion: boolean;
  lite_simple_scrolling: boolean;
  lite_disable_blur: boolean;
  lite_disable_shadows: boolean;
  lite_flat_backgrounds: boolean;
  ipatool_keychain_mode: KeychainMode | string;
  ipatool_keychain_passphrase?: string | null;
  selected_device_udid?: string | null;
}

export interface AppVersionInfo {
  version: string;
  build: string;
  beta: boolean;
}
