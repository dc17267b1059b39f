// Records of the device, account, job and cache commands, as the pages read them.

export interface DeviceInfo {
  udid: string;
  product_type?: string | null;
  product_version?: string | null;
  device_name?: string | null;
  battery_current_capacity?: number | null;
  /** Present for an iPhone that waits to be unlocked or to trust this computer: what to do. */
  waiting?: string | null;
}

export interface InstalledApp {
  bundle_id: string;
  name?: string | null;
  version?: string | null;
}

export type SessionState = 'active' | 'saved' | 'expired' | 'needs_2fa' | 'damaged' | 'not_saved';

export interface AccountStatus {
  email: string;
  active: boolean;
  session_saved?: boolean;
  session_state: SessionState | string;
  added_at?: number;
  /** The credential store's text when the session could not be checked for want of it. */
  session_error?: string;
}

export interface AuthStatus {
  authenticated: boolean;
  email?: string | null;
  accounts: AccountStatus[];
}

export interface LoginInput {
  email: string;
  password: string;
  two_factor_code: string | null;
  resend_code?: boolean;
}

export type JobStatus = 'queued' | 'running' | 'done' | 'failed' | 'cancelled';
export type JobKind = 'install' | 'export' | 'open_exports';

export interface InstallJob {
  id: string;
  title: string;
  subtitle: string;
  phase: string;
  percent: number | null;
  message: string;
  status: JobStatus | string;
  error: string | null;
  created_at: number;
  kind: JobKind | string;
  retryable: boolean;
}

export interface InstallProgress {
  job_id: string;
  phase: string;
  percent: number | null;
  message: string;
  status: JobStatus | string;
  error: string | null;
}

export interface ActionHistoryEntry {
  id: string;
  account_email?: string;
  device_udid?: string;
  title: string;
  subtitle: string;
  status: string;
  kind: string;
  finished_at: number;
}

export interface CachedIpa {
  filename: string;
  path: string;
  bundle_id: string | null;
  name: string | null;
  version: string | null;
  size: number;
  modified_at: number;
  device_compatible: boolean | null;
}

