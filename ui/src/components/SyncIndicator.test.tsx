import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SyncIndicator } from "./SyncIndicator";

const shown = () => {
  const el = document.querySelector("[data-sync-indicator]")!;
  return { text: el.textContent, dot: el.querySelector("[aria-hidden]")?.className ?? null, title: el.getAttribute("title") };
};

describe("SyncIndicator", () => {
  it("says Syncing... with a pulsing amber dot, Not synced bare, and counts up once synced", () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ["setInterval", "clearInterval", "Date"] });
    const { rerender } = render(<SyncIndicator lastSyncedAt={null} isSyncing={false} syncFailed={false} />);
    expect(shown()).toEqual({ text: "Not synced", dot: null, title: null });
    rerender(<SyncIndicator lastSyncedAt={null} isSyncing syncFailed={false} />);
    expect(shown().text).toBe("Syncing...");
    expect(shown().dot).toContain("bg-amber-500");
    rerender(<SyncIndicator lastSyncedAt={1_000_000} isSyncing={false} syncFailed={false} />);
    act(() => void vi.advanceTimersByTime(59_900));
    expect(shown().text).toBe("Synced 59s ago");
    expect(shown().dot).toContain("bg-green-500");
    act(() => void vi.advanceTimersByTime(100));
    expect(shown().text).toBe("Synced 1m ago");
    rerender(<SyncIndicator lastSyncedAt={1_000_000} isSyncing={false} syncFailed />);
    expect(shown()).toMatchObject({ text: "Synced 1m ago", title: "Last sync failed — data may be stale" });
    expect(shown().dot).toContain("bg-red-500");
  });
});
