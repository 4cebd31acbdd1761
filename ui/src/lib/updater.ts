/**
 * Finding, installing and applying a signed release through the shell's updater and process
 * services. The shell verifies the signature before anything is replaced.
 */
import { errorText, invoke, listen } from "./bridge";

/** A newer release, as the updater service offers it. */
export interface Update {
  version: string;
  notes?: string | null;
  pub_date?: string | null;
}

/** Reports of a running download, in the order the shell sends them. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

/** The newer release, or null when there is none or the check failed (one console warning). */
export async function checkForUpdate(): Promise<Update | null> {
  try {
    return (await invoke<Update | null>("plugin:updater|check", {})) ?? null;
  } catch (error) {
    console.warn("[varnholt] update check failed:", error);
    return null;
  }
}

/**
 * Downloads and installs the update, reporting the fraction done (0 to 1) through onProgress.
 * Without an announced length the fraction stays 0; a body longer than announced stops at 1.
 * Rejects with the updater's reason as text.
 */
export async function download_and_install(
  _update: Update,
  onProgress: (fraction: number) => void,
): Promise<void> {
  let downloaded = 0;
  let total = 0;
  const release = await listen<DownloadEvent>("updater_download", (report) => {
    if (report.event === "Started") {
      total = report.data?.contentLength ?? 0;
    } else if (report.event === "Progress") {
      downloaded += report.data.chunkLength;
      onProgress(total > 0 ? Math.min(1, downloaded / total) : 0);
    }
  });
  try {
    await invoke("plugin:updater|download_and_install", {});
  } catch (error) {
    throw errorText(error);
  } finally {
    release();
  }
}

/** Asks the process service to restart the application (the newly installed executable). */
export function relaunchApp(): Promise<unknown> {
  return invoke("plugin:process|restart", {});
}

/** How often the root view looks for an update. */
export const kUpdateCheckIntervalMs = 86_400_000;
/** Epoch milliseconds, as decimal text, before which no check is made. */
export const kSnoozeKey = "varnholt.update_snoozed_until";

/** Whether a check at `now` is held back by the snooze; a missing or unreadable value holds none. */
export function isSnoozed(now: number): boolean {
  let value: string | null;
  try {
    value = window.localStorage.getItem(kSnoozeKey);
  } catch {
    return false;
  }
  // Number(text) is NaN for anything not a number, and no time is below NaN.
  return now < Number(value ?? 0);
}

/** Holds back every check for the next 24 hours. */
export function snooze(now: number): void {
  try {
    window.localStorage.setItem(kSnoozeKey, String(now + kUpdateCheckIntervalMs));
  } catch {
    // Presentation state only: without storage the card simply comes back at the next check.
  }
}
