/**
 * Warns the user with a desktop notice, once per lock, when one of their own timed locks has 30
 * minutes or less left. A mark in local storage ("varnholt.notified.<file_id>@<locked_at>")
 * records a delivered notice; a new check-out has a new `locked_at` and so a new mark. Every
 * call drops the marks of locks its listing no longer shows as the user's timed locks.
 */
import { clock } from "./clock";
import type { FileInfo } from "./core-api";
import { notifications } from "./shell-services";

export const kNoticeKeyPrefix = "varnholt.notified.";
export const kWarningWindowMs = 1_800_000;

// One answer for the whole run of the page; a refusal is not asked again until the page reloads.
let permission: Promise<boolean> | undefined;

function permitted(): Promise<boolean> {
  permission ??= (async () => {
    try {
      if (await notifications.is_permission_granted()) return true;
      return (await notifications.request_permission()) === "granted";
    } catch {
      return false;
    }
  })();
  return permission;
}

function isMineAndTimed(file: FileInfo): boolean {
  return file.status === "LockedByYou" && (file.lock_type === "Timed" || (file.lock_type as string) === "timed");
}

function noticeKey(file: FileInfo): string {
  return `${kNoticeKeyPrefix}${file.file_id}@${file.locked_at}`;
}

function prune(live: ReadonlySet<string>): void {
  // From the last key down, so that removing one does not move the keys still to be seen.
  for (let i = window.localStorage.length - 1; i >= 0; i--) {
    const key = window.localStorage.key(i);
    if (key !== null && key.startsWith(kNoticeKeyPrefix) && !live.has(key)) window.localStorage.removeItem(key);
  }
}

/**
 * The notice's body for a lock with `left_ms` (above 0) left. The name goes as stored: the shell
 * draws the hidden characters of what it shows.
 */
export function expiryNotice(name: string, left_ms: number): string {
  const minutes = Math.max(1, Math.round(left_ms / 60_000));
  return `Your lock on “${name}” expires in ${minutes} minute${minutes === 1 ? "" : "s"}. Check it in to keep your changes.`;
}

/**
 * Called with the whole listing each time the browser's list changes; never awaited by it.
 * Completes when every notice of this call has been attempted; reports nothing.
 */
export async function checkLockTtls(files: readonly FileInfo[]): Promise<void> {
  const now = clock.now();
  const mine = files.filter(isMineAndTimed);
  prune(new Set(mine.filter((f) => f.locked_at).map(noticeKey)));

  const fresh: [FileInfo, number][] = [];
  for (const file of mine) {
    if (!file.expires_at || !file.locked_at) continue;
    const expires = Date.parse(file.expires_at);
    const left = expires - now;
    if (Number.isNaN(expires) || left <= 0 || left > kWarningWindowMs) continue;
    if (window.localStorage.getItem(noticeKey(file)) === null) fresh.push([file, left]);
  }
  if (fresh.length === 0 || !(await permitted())) return;

  for (const [file, left] of fresh) {
    try {
      await notifications.notify("Lock expiring soon", expiryNotice(file.name, left));
    } catch {
      // No mark: the next listing tries again.
      continue;
    }
    window.localStorage.setItem(noticeKey(file), String(now));
  }
}
