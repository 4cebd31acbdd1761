import { describe, expect, it } from "vitest";
import { addFinished, batchView, endedEmpty, problemText } from "./batch-progress";
import type { BatchEntryOutcome, UploadProgress } from "./core-api";

const progress = (completed: number, total: number, fields: Partial<UploadProgress> = {}): UploadProgress => ({
  completed,
  total,
  current_file: "",
  skipped: 0,
  failed: 0,
  ...fields,
});
const kOne: Record<BatchEntryOutcome["kind"], BatchEntryOutcome> = {
  uploaded: { kind: "uploaded", file_id: "a1", name: "a.txt", size: 3 },
  blob_reused: { kind: "blob_reused", file_id: "b1", name: "b.txt", size: 3 },
  skipped_duplicate: { kind: "skipped_duplicate", file_id: "c1", name: "c.txt", existing_name: "old-c.txt" },
  skipped_name_conflict: { kind: "skipped_name_conflict", name: "d.txt" },
  rejected: { kind: "rejected", name: "e.bin", reason: "exceeds 100 MB size cap" },
  failed: { kind: "failed", name: "f.txt", reason: "could not read source file: Permission denied" },
};

describe("batchView", () => {
  it("counts every kind, lists the problems in arrival order and keeps reasons as received", () => {
    const outcomes = [kOne.failed, kOne.uploaded, kOne.blob_reused, kOne.skipped_name_conflict, kOne.skipped_duplicate, kOne.rejected, kOne.uploaded];
    const view = batchView(false, progress(6, 6), outcomes);
    expect(view.counts).toEqual({ uploaded: 2, blob_reused: 1, skipped_duplicate: 1, skipped_name_conflict: 1, rejected: 1, failed: 1 });
    expect(view.problems.map((p) => [p.name, problemText(p)])).toEqual([
      ["f.txt", "could not read source file: Permission denied"],
      ["d.txt", "A different file with this name already exists. Rename the source and retry."],
      ["e.bin", "exceeds 100 MB size cap"],
    ]);
    expect(view).toMatchObject({ title: "Upload complete", description: "6 of 6 processed", fraction: 1, finished: true, shown: true });
  });

  it.each<[string, boolean, UploadProgress | null, BatchEntryOutcome[], Partial<ReturnType<typeof batchView>>]>([
    ["a batch just started", true, null, [], { title: "Uploading…", description: "Preparing…", fraction: 0, finished: false, shown: true }],
    // Refusals at classification come before the first progress: the bar is full until it arrives.
    ["refusals before the first progress", true, null, [kOne.skipped_name_conflict, kOne.rejected], { description: "2 files processed", total: 2, completed: 2, fraction: 1 }],
    ["the first progress empties the bar", true, progress(0, 3, { skipped: 2 }), [kOne.skipped_name_conflict, kOne.rejected], { description: "0 of 3 processed", fraction: 0 }],
    ["a cancelled batch stays partly filled", false, progress(1, 4), [kOne.uploaded], { title: "Upload complete", fraction: 0.25, finished: true }],
    ["nothing received and no batch: hidden", false, null, [], { shown: false, finished: false }],
    ["a folder upload without outcomes: a progress alone shows nothing", false, progress(0, 0), [], { shown: false, fraction: 0, finished: true }],
  ])("%s", (_, active, p, outcomes, expected) => {
    expect(batchView(active, p, outcomes)).toMatchObject(expected);
  });

  it("a batch whose commit failed says so, with every stored file failed by the commit's text", () => {
    const refused = "S3 error: S3 operation failed: HTTP 403 — Access denied.";
    const outcomes: BatchEntryOutcome[] = [
      { kind: "failed", name: "a.txt", reason: refused },
      { kind: "failed", name: "b.txt", reason: refused },
    ];
    const view = batchView(false, progress(2, 2), outcomes, undefined, true);
    expect(view).toMatchObject({ title: "Upload failed", description: "2 of 2 processed", finished: true, shown: true });
    expect(view.counts).toMatchObject({ uploaded: 0, failed: 2 });
    // Running, it is still uploading whatever an earlier end said.
    expect(batchView(true, progress(1, 2), [], undefined, true).title).toBe("Uploading…");
  });
});

describe("a batch of another page", () => {
  const counts = { uploaded: 17, blob_reused: 0, skipped_duplicate: 0, skipped_name_conflict: 0, rejected: 0, failed: 1 };
  const end = { progress: progress(18, 24, { failed: 1 }), counts, error: null, running: 0 };

  it("stays away while it runs, then sums up with the core's counts over all of it", () => {
    expect(batchView(false, progress(9, 24), [kOne.uploaded, kOne.failed], { running: true, ended: null }).shown).toBe(false);
    const view = batchView(false, progress(9, 24), [kOne.uploaded, kOne.failed], { running: false, ended: end });
    expect(view).toMatchObject({ shown: true, finished: true, title: "Upload complete", description: "18 of 24 processed", counts });
    expect(view.problems).toEqual([kOne.failed]);
    expect(batchView(false, null, [], { running: false, ended: { ...end, error: "refused" } }).title).toBe("Upload failed");
    // A batch of the browser's own is drawn from its own events.
    expect(batchView(true, progress(1, 2), [kOne.uploaded], { running: false, ended: end }).counts.uploaded).toBe(1);
  });

  it("adds up the ends of batches that ran side by side; an empty one has no summary", () => {
    const other = { progress: progress(2, 2, { skipped: 1 }), counts: { ...counts, uploaded: 1, failed: 0, skipped_duplicate: 1 }, error: null, running: 0 };
    const both = addFinished({ ...end, running: 1 }, other);
    expect(both.progress).toMatchObject({ completed: 20, total: 26, skipped: 1, failed: 1 });
    expect(both.counts).toMatchObject({ uploaded: 18, skipped_duplicate: 1, failed: 1 });
    expect(both.running).toBe(0);
    const nothing = { progress: progress(0, 0), counts: { ...counts, uploaded: 0, failed: 0 }, error: null, running: 0 };
    expect([endedEmpty(nothing), endedEmpty(end)]).toEqual([true, false]);
  });
});
