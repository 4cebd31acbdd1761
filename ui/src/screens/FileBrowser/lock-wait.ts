/**
 * Waiting for another user's lock to go: the listing is polled until the file is free, and then
 * the file is checked out with the lock type of the first attempt.
 */
import { toast } from "sonner";
import { clock } from "../../lib/clock";
import { api, type LockTypeName } from "../../lib/core-api";

export const kLockPollMs = 5_000;
export const kLockWaitMs = 600_000;

export interface LockWaitDeps {
  /** True once the browser has closed: the wait removes its toast and ends. */
  unmounted: () => boolean;
  /** The browser's check-out action (with its busy guard). */
  checkout: (fileId: string, lockType: LockTypeName) => Promise<void>;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => clock.setTimeout(resolve, ms));
}

/** Free: listed, and held by nobody else. A failed listing or a missing entry is not free. */
async function isFree(fileId: string): Promise<boolean> {
  try {
    const entry = (await api.listFiles()).find((f) => f.file_id === fileId);
    return entry !== undefined && entry.status !== "LockedByOther";
  } catch {
    return false;
  }
}

export async function waitForUnlock(fileId: string, lockType: LockTypeName, deps: LockWaitDeps): Promise<void> {
  const watching = toast.loading("Watching for the lock to release…");
  const start = clock.now();
  while (clock.now() - start < kLockWaitMs) {
    await sleep(kLockPollMs);
    if (deps.unmounted()) {
      toast.dismiss(watching);
      return;
    }
    if (await isFree(fileId)) {
      toast.dismiss(watching);
      if (deps.unmounted()) return;
      toast.success("The file is free now — checking it out.");
      await deps.checkout(fileId, lockType);
      return;
    }
  }
  toast.dismiss(watching);
  if (deps.unmounted()) return;
  toast.error("Stopped waiting after 10 minutes. Try again whenever you're ready.");
}
