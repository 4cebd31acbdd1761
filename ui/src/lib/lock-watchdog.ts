/** Warns the user before one of their own timed locks runs out. */
import type { FileInfo } from "./core-api";

/** Called with the whole listing each time the browser's list changes; never awaited. */
export async function check_lock_ttls(_files: FileInfo[]): Promise<void> {
  // The notices come with the lock-expiry notifier.
}
