/**
 * The browser's listing: files, folders, the sync state and the modified marks, and how refreshes
 * that overlap are sequenced. The rules are one pure reducer; `useWorkspaceListing` runs the
 * commands and the timer around it.
 */
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { errorToast } from "../../components/error-toast";
import { clock, intervalMs } from "../../lib/clock";
import { api, errorText, type FileInfo } from "../../lib/core-api";
import { checkLockTtls } from "../../lib/lock-watchdog";
import { trayItems } from "./logic";

export const kRefreshIntervalMs = 60_000;
/**
 * The start of the core's answer once the bucket has lost the salt or the passphrase marker that
 * the workspace key came from: no member can open what is there any more, and nothing listed
 * before stands.
 */
export const kKeyDataGone = "This workspace's key data is gone from the bucket";
export const kListingMark = "varnholt:listing";

export interface ListingState {
  /** The last listing applied, in the core's order. */
  files: FileInfo[];
  folders: string[];
  isSyncing: boolean;
  /** No refresh has succeeded yet since the browser opened. */
  isFirstLoad: boolean;
  lastSyncedAt: number | null;
  syncFailed: boolean;
  /** Failed refreshes in a row. */
  syncFailCount: number;
  modifiedFileIds: ReadonlySet<string>;
  /** The core's key-data text, from the last listing that answered it; null once one succeeds. */
  keyDataGone: string | null;
  /** Refreshes are numbered as they start; `applied` is the number of the last listing applied. */
  started: number;
  applied: number;
}

export const kInitialListing: ListingState = {
  files: [],
  folders: [],
  isSyncing: false,
  isFirstLoad: true,
  lastSyncedAt: null,
  syncFailed: false,
  syncFailCount: 0,
  modifiedFileIds: new Set(),
  keyDataGone: null,
  started: 0,
  applied: 0,
};

export type ListingAction =
  | { type: "refreshStarted" }
  | { type: "refreshFailed"; number: number; text: string }
  | { type: "listed"; number: number; files: FileInfo[]; folders: string[]; at: number }
  | { type: "modifiedChecked"; number: number; fileIds: readonly string[] }
  | { type: "refreshEnded" }
  | { type: "foldersChanged"; folders: string[] };

function sameMembers<T extends object>(a: T, b: T): boolean {
  const keys = Object.keys(a) as (keyof T)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/**
 * `next` with every file that equals the one of the same id in `previous` replaced by that
 * object, and `previous` itself when nothing differs: a refresh that finds nothing new sorts
 * nothing again and redraws no row.
 */
export function keepUnchanged(previous: FileInfo[], next: FileInfo[]): FileInfo[] {
  if (next === previous) return previous;
  const before = new Map(previous.map((f) => [f.file_id, f]));
  let same = previous.length === next.length;
  const kept = next.map((file, i) => {
    const old = before.get(file.file_id);
    if (old === undefined || !sameMembers(old, file)) {
      same = false;
      return file;
    }
    if (previous[i] !== old) same = false;
    return old;
  });
  return same ? previous : kept;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** Whether the reply of refresh `number` may still change the listing: no later one was applied. */
export function isCurrent(state: ListingState, number: number): boolean {
  return number >= state.applied;
}

export function listingReducer(state: ListingState, action: ListingAction): ListingState {
  switch (action.type) {
    case "refreshStarted":
      return { ...state, started: state.started + 1, isSyncing: true };
    case "refreshFailed": {
      if (!isCurrent(state, action.number)) return state;
      const failed = { ...state, syncFailed: true, syncFailCount: state.syncFailCount + 1 };
      if (!action.text.includes(kKeyDataGone)) return failed;
      // The rows listed before are of a workspace that no longer opens: none of them stays
      // on show as Available, ready to be edited.
      const none = state.files.length === 0 ? state.files : [];
      return { ...failed, keyDataGone: action.text, files: none, folders: [], modifiedFileIds: new Set() };
    }
    case "listed":
      if (!isCurrent(state, action.number)) return state;
      return {
        ...state,
        applied: action.number,
        files: keepUnchanged(state.files, action.files),
        folders: sameList(state.folders, action.folders) ? state.folders : action.folders,
        lastSyncedAt: action.at,
        syncFailed: false,
        syncFailCount: 0,
        isFirstLoad: false,
        keyDataGone: null,
      };
    case "modifiedChecked": {
      // Only the marks of the listing on screen stand.
      if (state.applied !== action.number) return state;
      const marks = new Set(action.fileIds);
      if (marks.size === state.modifiedFileIds.size && [...marks].every((id) => state.modifiedFileIds.has(id))) return state;
      return { ...state, modifiedFileIds: marks };
    }
    case "refreshEnded":
      // Whichever refresh ends first clears it: refreshes are not serialised.
      return state.isSyncing ? { ...state, isSyncing: false } : state;
    case "foldersChanged":
      return { ...state, folders: action.folders };
  }
}

export interface WorkspaceListing {
  listing: ListingState;
  /** Lists files and folders anew, then checks the user's files for changes; never fails. */
  refresh: () => Promise<void>;
  /** The listing as it is at the moment of the call, for work that awaited a command. */
  current: () => ListingState;
  /** Replaces the folder list with the result of the given change of the current one. */
  changeFolders: (change: (folders: string[]) => string[]) => void;
  /** True from the moment the browser closes: work still in flight stops touching the page. */
  unmounted: () => boolean;
}

/**
 * The listing of an open browser: the first refresh at once, one every minute, and after every
 * new listing (the empty one at opening included) the lock-expiry check and the tray's list.
 */
export function useWorkspaceListing(): WorkspaceListing {
  const [listing, dispatchToReact] = useReducer(listingReducer, kInitialListing);
  // The same reducer run at once, so that routines made once read the state as it is now.
  const now = useRef(kInitialListing);
  const unmountedRef = useRef(false);
  const dispatch = useCallback((action: ListingAction) => {
    now.current = listingReducer(now.current, action);
    dispatchToReact(action);
  }, []);

  // The tag of the last listing applied: a refresh that finds the same rows gets none of them.
  const tag = useRef<{ tag: string; files: FileInfo[] } | null>(null);
  const refresh = useCallback(async () => {
    dispatch({ type: "refreshStarted" });
    const number = now.current.started;
    try {
      const held = tag.current;
      const [files, folders] = await Promise.allSettled([
        api.listFilesSince(held?.tag ?? "").then((got) => ({ tag: got.tag, files: got.files ?? held?.files ?? [] })),
        api.listFolders(),
      ]);
      // For the window benchmark: when the listing reached the page.
      if (files.status === "fulfilled") performance.mark(kListingMark);
      if (unmountedRef.current || !isCurrent(now.current, number)) return;
      if (files.status === "rejected" || folders.status === "rejected") {
        const firstLoad = now.current.isFirstLoad;
        const reason: unknown = files.status === "rejected" ? files.reason : (folders as PromiseRejectedResult).reason;
        const text = errorText(reason);
        dispatch({ type: "refreshFailed", number, text });
        // The key-data text has the browser's banner to itself.
        if (firstLoad && !text.includes(kKeyDataGone)) errorToast(reason);
        return;
      }
      dispatch({ type: "listed", number, files: files.value.files, folders: folders.value, at: clock.now() });
      // The rows as applied: the next unchanged listing hands back this very list.
      tag.current = { tag: files.value.tag, files: now.current.files };

      const mine = files.value.files.filter((f) => f.status === "LockedByYou").map((f) => f.file_id);
      let modified: string[] = [];
      if (mine.length > 0) {
        try {
          modified = await api.checkModifiedFiles(mine);
        } catch {
          modified = [];
        }
      }
      if (unmountedRef.current) return;
      dispatch({ type: "modifiedChecked", number, fileIds: modified });
    } finally {
      if (!unmountedRef.current) dispatch({ type: "refreshEnded" });
    }
  }, [dispatch]);

  useEffect(() => {
    unmountedRef.current = false;
    void refresh();
    const timer = clock.setInterval(() => void refresh(), intervalMs("refresh", kRefreshIntervalMs));
    return () => {
      clock.clearInterval(timer);
      unmountedRef.current = true;
    };
  }, [refresh]);

  // After every listing, an unchanged one too: a lock comes nearer its expiry as time passes.
  const { files, applied } = listing;
  useEffect(() => {
    void checkLockTtls(files);
    api.updateTrayMenu(trayItems(files)).catch(() => {});
  }, [files, applied]);

  const current = useCallback(() => now.current, []);
  const changeFolders = useCallback(
    (change: (folders: string[]) => string[]) => dispatch({ type: "foldersChanged", folders: change(now.current.folders) }),
    [dispatch],
  );
  const unmounted = useCallback(() => unmountedRef.current, []);
  return { listing, refresh, current, changeFolders, unmounted };
}

/** The files with an action in flight; a file is taken in only once at a time. */
export function useBusyFiles() {
  const [busyFileIds, setBusyFileIds] = useState<ReadonlySet<string>>(new Set());
  const busy = useRef(new Set<string>());
  /** False (and nothing changes) when the file is busy already. */
  const addBusy = useCallback((id: string) => {
    if (busy.current.has(id)) return false;
    busy.current.add(id);
    setBusyFileIds(new Set(busy.current));
    return true;
  }, []);
  const removeBusy = useCallback((id: string) => {
    busy.current.delete(id);
    setBusyFileIds(new Set(busy.current));
  }, []);
  return { busyFileIds, addBusy, removeBusy };
}
