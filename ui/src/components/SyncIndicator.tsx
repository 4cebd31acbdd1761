/** The header's status: how long ago the file list was last refreshed, or that a refresh runs. */
import { useEffect, useReducer } from "react";
import { clock } from "../lib/clock";
import { cn } from "../lib/cn";
import { syncedText } from "../lib/intl-time";

export interface SyncIndicatorProps {
  lastSyncedAt: number | null;
  isSyncing: boolean;
  syncFailed: boolean;
}

export function SyncIndicator({ lastSyncedAt, isSyncing, syncFailed }: SyncIndicatorProps) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // Looked at every second while idle, so the age counts up; drawn only when its text changes,
  // so an idle window past its first minute draws once a minute.
  useEffect(() => {
    if (lastSyncedAt === null || isSyncing) return;
    let shown = syncedText(clock.now() - lastSyncedAt);
    const timer = clock.setInterval(() => {
      const text = syncedText(clock.now() - lastSyncedAt);
      if (text === shown) return;
      shown = text;
      redraw();
    }, 1000);
    return () => clock.clearInterval(timer);
  }, [lastSyncedAt, isSyncing]);

  const base = "flex items-center gap-1.5 text-xs text-muted-foreground";
  if (isSyncing) {
    return (
      // Only the dot pulses: a pulsing text spends half its time too faint to read.
      <span data-sync-indicator className={base}>
        <span aria-hidden className="size-2 animate-pulse rounded-full bg-amber-500" />
        Syncing...
      </span>
    );
  }
  if (lastSyncedAt === null) {
    return (
      <span data-sync-indicator className={base}>
        Not synced
      </span>
    );
  }
  return (
    <span data-sync-indicator className={base} title={syncFailed ? "Last sync failed — data may be stale" : undefined}>
      <span aria-hidden className={cn("size-2 rounded-full", syncFailed ? "bg-red-500" : "bg-green-500")} />
      {syncedText(clock.now() - lastSyncedAt)}
    </span>
  );
}
