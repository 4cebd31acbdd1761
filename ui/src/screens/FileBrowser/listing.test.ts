import { describe, expect, it } from "vitest";
import { aFile } from "../../test/files";
import { kInitialListing, listingReducer, type ListingAction, type ListingState } from "./listing";

const run = (actions: ListingAction[], from: ListingState = kInitialListing) => actions.reduce(listingReducer, from);
const names = (state: ListingState) => state.files.map((f) => f.name);
const listed = (number: number, name: string, at = 1000): ListingAction => ({
  type: "listed",
  number,
  files: [aFile({ name })],
  folders: [`${name}-folder`],
  at,
});
const started: ListingAction = { type: "refreshStarted" };

describe("the listing's reducer", () => {
  it("numbers refreshes as they start and applies a listing only when no later one was applied", () => {
    const state = run([started, started, listed(2, "newer"), listed(1, "older")]);
    expect(state.started).toBe(2);
    expect(state.applied).toBe(2);
    expect(names(state)).toEqual(["newer"]);
    expect(state.folders).toEqual(["newer-folder"]);
    // An older reply that arrives before the newer one is applied, and then replaced.
    expect(names(run([started, started, listed(1, "older"), listed(2, "newer")]))).toEqual(["newer"]);
  });

  it("counts failures in a row, keeps the last listing, and a success resets the count", () => {
    const failed = (number: number): ListingAction => ({ type: "refreshFailed", number, text: "timeout" });
    const before = run([started, failed(1), started, failed(2)]);
    expect(before).toMatchObject({ syncFailed: true, syncFailCount: 2, isFirstLoad: true, lastSyncedAt: null });
    const after = run([started, listed(3, "a.txt", 5000), started, failed(4)], before);
    expect(after).toMatchObject({ syncFailed: true, syncFailCount: 1, isFirstLoad: false, lastSyncedAt: 5000 });
    expect(names(after)).toEqual(["a.txt"]);
    // A failure of a refresh older than the listing on screen says nothing about it.
    expect(run([failed(2)], run([started, started, listed(3, "b")], kInitialListing))).toMatchObject({ syncFailed: false });
  });

  it("takes the modified marks only for the listing on screen", () => {
    const base = run([started, listed(1, "mine")]);
    expect([...run([{ type: "modifiedChecked", number: 1, fileIds: ["x"] }], base).modifiedFileIds]).toEqual(["x"]);
    const overtaken = run([started, listed(2, "newer"), { type: "modifiedChecked", number: 1, fileIds: ["x"] }], base);
    expect(overtaken.modifiedFileIds.size).toBe(0);
  });

  it("is syncing from any start until the first end, and keeps the state unchanged otherwise", () => {
    const syncing = run([started, started]);
    expect(syncing.isSyncing).toBe(true);
    const ended = run([{ type: "refreshEnded" }], syncing);
    expect(ended.isSyncing).toBe(false);
    expect(run([{ type: "refreshEnded" }], ended)).toBe(ended);
  });

  it("keeps what an unchanged refresh lists again, so that nothing is sorted or drawn anew", () => {
    const a = aFile({ file_id: "a", name: "a.txt" });
    const b = aFile({ file_id: "b", name: "b.txt", status: "LockedByOther", locked_by: "Kim" });
    const first = run([started, { type: "listed", number: 1, files: [a, b], folders: ["x"], at: 1000 },
      { type: "modifiedChecked", number: 1, fileIds: ["a"] }]);
    const again = run([started, { type: "listed", number: 2, files: [{ ...a }, { ...b }], folders: ["x"], at: 61_000 },
      { type: "modifiedChecked", number: 2, fileIds: ["a"] }], first);
    expect(again.files).toBe(first.files);
    expect(again.folders).toBe(first.folders);
    expect(again.modifiedFileIds).toBe(first.modifiedFileIds);
    expect(again).toMatchObject({ applied: 2, lastSyncedAt: 61_000 });

    // One file changed (its lock released), one reordered list, one file gone: new where it differs.
    const changed = run([started, { type: "listed", number: 3, files: [{ ...b, status: "Available", locked_by: null }, { ...a }], folders: ["x", "y"], at: 2 },
      { type: "modifiedChecked", number: 3, fileIds: [] }], again);
    expect(changed.files).not.toBe(again.files);
    expect(changed.files[0]).toMatchObject({ file_id: "b", status: "Available" });
    expect(changed.files[1]).toBe(a);
    expect(changed.folders).toEqual(["x", "y"]);
    expect(changed.modifiedFileIds.size).toBe(0);
    const reordered = run([started, { type: "listed", number: 4, files: [changed.files[1]!, changed.files[0]!], folders: ["x", "y"], at: 3 }], changed);
    expect(reordered.files.map((f) => f.file_id)).toEqual(["a", "b"]);
    expect(run([started, { type: "listed", number: 5, files: [{ ...a }], folders: [], at: 4 }], reordered).files).toEqual([a]);
  });

  it("changes the folder list alone", () => {
    const state = run([started, listed(1, "a"), { type: "foldersChanged", folders: ["x", "y"] }]);
    expect(state.folders).toEqual(["x", "y"]);
    expect(names(state)).toEqual(["a"]);
  });
});
