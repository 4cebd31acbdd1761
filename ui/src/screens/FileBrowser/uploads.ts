/** The wording of the browser's upload and backup toasts, kept apart from the toasts themselves. */
import type { UploadProgress } from "../../lib/core-api";

export const kProgressToastId = "upload-progress";

export interface ProgressToast {
  /**
   * Every file is stored and the batch records them in the workspace: nothing is uploaded until
   * that has answered, and a cancel no longer changes anything. The toast stays until the
   * batch's end removes it.
   */
  committing: boolean;
  title: string;
  /** The file that just finished ("" on a batch's first event), or what the batch does now. */
  description: string;
}

/** The progress toast for one "upload_progress" event of a batch still running. */
export function progressToast(p: UploadProgress): ProgressToast {
  const failed = p.failed > 0 ? ` (${p.failed} failed)` : "";
  const title = `Uploading ${p.completed}/${p.total} files...${failed}`;
  if (p.completed >= p.total) return { committing: true, title, description: "Saving to the workspace…" };
  return { committing: false, title, description: p.current_file };
}

/**
 * The backup's toast, naming the new folder the core made inside the chosen one. The core skips
 * files it cannot back up (writing each to its diagnostics only), so fewer names than the listing
 * has files means the backup is partial: say so.
 */
export function backupToast(saved: number, listed: number, folder: string): { kind: "success" | "warning"; text: string } {
  const name = folder.split("/").filter((part) => part !== "").pop() ?? folder;
  if (saved >= listed) return { kind: "success", text: `Backup complete: ${saved} file(s) saved in "${name}"` };
  return { kind: "warning", text: `Backup incomplete: ${saved} file(s) saved in "${name}", ${listed - saved} not saved` };
}

/** The folder argument of an upload: left out for the root. */
export function targetFolder(folder: string): string | undefined {
  return folder === "" ? undefined : folder;
}
