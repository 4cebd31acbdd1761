/**
 * The page's view of the core: the shared record types and `api`, one wrapper per command.
 *
 * Every screen calls the core through `api` (the consent module in telemetry.ts is the only
 * other caller of commands). Argument encoding, the same for every command:
 * - one object per call, `{}` when the command takes nothing;
 * - top-level names camelCase (`fileId`), fields inside records snake_case (`access_key`);
 * - an optional argument the caller leaves out is left out of the object (no key, not null),
 *   so the core applies its own default or keeps its saved value.
 * Each wrapper returns the shell's pending reply unchanged: no catching, retrying or time-outs.
 * A failure rejects with the core's message as plain text.
 */
import { errorText, invoke, listen, type Unlisten } from "./bridge";

export type LockTypeName = "timed" | "indefinite";

export interface SavedConfig {
  endpoint: string;
  bucket: string;
  access_key: string;
  secret_key: string;
  region: string;
  display_name: string;
  default_lock_type: string;
  default_ttl_hours: number;
  workspace_dir?: string | null;
}

export interface SetupParams extends SavedConfig {
  passphrase: string;
}

export interface TestConnectionParams {
  endpoint: string;
  bucket: string;
  access_key: string;
  secret_key: string;
  region: string;
}

/** The five storage fields of an invite code, as `parse_invite` answers them. */
export interface InviteFields {
  endpoint: string;
  bucket: string;
  access_key: string;
  secret_key: string;
  region: string;
}

export type FileStatusName = "Available" | "LockedByYou" | "LockedByOther" | "LockedExpired";

export interface FileInfo {
  file_id: string;
  name: string;
  folder: string;
  size: number;
  uploaded_by: string;
  uploaded_at: string;
  version: number;
  status: FileStatusName;
  // Beside the status, when that status carries them.
  locked_by?: string | null;
  locked_at?: string | null;
  expires_at?: string | null;
  lock_type?: "Timed" | "Indefinite" | null;
}

export interface UploadProgress {
  completed: number;
  total: number;
  current_file: string;
  skipped: number;
  failed: number;
}

export type BatchEntryOutcome =
  | { kind: "uploaded" | "blob_reused"; file_id: string; name: string; size: number }
  | { kind: "skipped_duplicate"; file_id: string; name: string; existing_name: string }
  | { kind: "skipped_name_conflict"; name: string }
  | { kind: "rejected" | "failed"; name: string; reason: string };

/**
 * The end of one batch upload, sent once everything of it is done (committed, cancelled or
 * failed): its last progress, how many outcomes of each kind it sent, and how many batches of
 * the workspace still run.
 */
export interface BatchFinished {
  progress: UploadProgress;
  counts: Record<BatchEntryOutcome["kind"], number>;
  /** The text the batch failed with (its commit did), or null. */
  error: string | null;
  running: number;
}

/** The batch uploads the core runs now, and the last progress one of them sent (null before it). */
export interface UploadStatus {
  running: number;
  progress: UploadProgress | null;
}

/** What a backup wrote: the names of the files saved, and the new folder it made for them. */
export interface BackupResult {
  files: string[];
  folder: string;
}

export interface LockHistoryEntry {
  file_id: string;
  action: "locked" | "unlocked" | "force_unlocked";
  by: string;
  at: string;
  lock_type?: LockTypeName;
  expires_at?: string | null;
  reason?: string;
}

export interface TrayItem {
  file_id: string;
  name: string;
}

export interface CleanupStaleLocksParams {
  maxIndefiniteAgeDays?: number;
  maxExpiredGraceHours?: number;
}

/** The settings `update_config` can change; a field left out keeps its saved value. */
export interface ConfigUpdate {
  display_name?: string;
  default_lock_type?: string;
  default_ttl_hours?: number;
  workspace_dir?: string;
}

type Args = Record<string, unknown>;

/** Copies the given entries, leaving out every one whose value is undefined. */
function present(entries: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(entries)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/** `files` is null when the rows are the same as those of the listing tagged `since`. */
export interface ListingSince {
  tag: string;
  files: FileInfo[] | null;
}

function call<T>(cmd: string, args: Args = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

export const api = {
  setupBucket: (params: SetupParams) => call<null>("setup_bucket", { params }),
  listFiles: () => call<FileInfo[]>("list_files"),
  /** The listing unless its rows are the same as those of the listing tagged `since`. */
  listFilesSince: (since: string) => call<ListingSince>("list_files", { since }),
  uploadFile: (filePath: string, folder?: string) =>
    call<string>("upload_file", present({ filePath, folder })),
  uploadFolder: (folderPath: string, recursive?: boolean, targetFolder?: string) =>
    call<string[]>(
      "upload_folder",
      present({ folderPath, recursive: recursive ?? true, targetFolder }),
    ),
  uploadFilesBatch: (filePaths: string[], folder?: string) =>
    call<string[]>("upload_files_batch", present({ filePaths, folder })),
  cancelUpload: () => call<null>("cancel_upload"),
  uploadStatus: () => call<UploadStatus>("upload_status"),
  garbageCollect: () => call<number>("garbage_collect"),
  cleanupStaleLocks: (params?: CleanupStaleLocksParams) =>
    call<number>(
      "cleanup_stale_locks",
      present({
        maxIndefiniteAgeDays: params?.maxIndefiniteAgeDays,
        maxExpiredGraceHours: params?.maxExpiredGraceHours,
      }),
    ),
  listFolders: () => call<string[]>("list_folders"),
  moveFile: (fileId: string, newFolder: string) => call<null>("move_file", { fileId, newFolder }),
  checkoutFile: (fileId: string, lockType?: LockTypeName) =>
    call<string>("checkout_file", present({ fileId, lockType })),
  checkinFile: (fileId: string, filePath?: string) =>
    call<null>("checkin_file", present({ fileId, filePath })),
  deleteFile: (fileId: string) => call<null>("delete_file", { fileId }),
  forceUnlockFile: (fileId: string, reason: string) =>
    call<null>("force_unlock_file", { fileId, reason }),
  cancelCheckoutFile: (fileId: string) => call<null>("cancel_checkout_file", { fileId }),
  downloadCopyFile: (fileId: string) => call<string>("download_copy_file", { fileId }),
  backupAll: (backupDir: string) => call<BackupResult>("backup_all", { backupDir }),
  getFileHistory: (fileId: string) => call<LockHistoryEntry[]>("get_file_history", { fileId }),
  loadSavedConfig: () => call<SavedConfig | null>("load_saved_config"),
  loadSavedPassphrase: (bucket: string) =>
    call<string | null>("load_saved_passphrase", { bucket }),
  checkFileModified: (fileId: string) => call<boolean>("check_file_modified", { fileId }),
  checkModifiedFiles: (fileIds: string[]) =>
    call<string[]>("check_modified_files", { fileIds }),
  exportInvite: () => call<string>("export_invite"),
  parseInvite: (code: string) => call<InviteFields>("parse_invite", { code }),
  testConnection: (params: TestConnectionParams) => call<null>("test_connection", { params }),
  disconnect: () => call<null>("disconnect"),
  revealFile: (path: string) => call<null>("reveal_file", { path }),
  // The one wrapper that renames: its callers hand it snake_case fields like every record.
  updateConfig: (params: ConfigUpdate) =>
    call<null>(
      "update_config",
      present({
        displayName: params.display_name,
        defaultLockType: params.default_lock_type,
        defaultTtlHours: params.default_ttl_hours,
        workspaceDir: params.workspace_dir,
      }),
    ),
  getCurrentConfig: () => call<SavedConfig | null>("get_current_config"),
  updateTrayMenu: (items: TrayItem[]) => call<null>("update_tray_menu", { items }),
};

export { errorText };

/**
 * The window's drag-and-drop notifications: files dragged from outside "enter" the window, move
 * "over" it, "leave" it again or are dropped ("drop", with their local paths in the order the
 * shell reported them; the other kinds carry none).
 */
export interface WindowDrag {
  kind: "enter" | "over" | "drop" | "leave";
  paths: string[];
}

/** Payloads of the named events: the core's, and the shell's window_drag. */
export interface CoreEvents {
  upload_progress: UploadProgress;
  upload_batch_outcome: BatchEntryOutcome;
  upload_batch_finished: BatchFinished;
  tray_checkin: string;
  tray_refresh: null;
  window_drag: WindowDrag;
}

/**
 * Subscribes while a view is shown; call the returned function when the view goes away.
 * After that the handler never acts, and a subscription the shell confirms only afterwards is
 * released at once. A failed subscription writes one console line and is not retried.
 * The handler is called as it is at the moment of each event: pass a function that looks up
 * the view's current action (e.g. through a ref) where that matters.
 */
export function subscribe<K extends keyof CoreEvents>(
  name: K,
  handler: (payload: CoreEvents[K]) => void,
): () => void {
  let cancelled = false;
  let release: Unlisten | undefined;
  listen<CoreEvents[K]>(name, (payload) => {
    if (cancelled) return;
    handler(payload);
  }).then(
    (unlisten) => {
      if (cancelled) unlisten();
      else release = unlisten;
    },
    (error) => console.error(`[varnholt] ${name} listen failed:`, error),
  );
  return () => {
    cancelled = true;
    release?.();
    release = undefined;
  };
}
