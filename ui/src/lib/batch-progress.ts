/** What the batch progress dialog shows, derived from the events it has received. */
import type { BatchEntryOutcome, BatchFinished, UploadProgress } from "./core-api";

export type OutcomeKind = BatchEntryOutcome["kind"];

/** The six counters, in the order they are drawn (two columns, row by row). */
export const kOutcomeKinds: readonly OutcomeKind[] = [
  "uploaded",
  "blob_reused",
  "skipped_duplicate",
  "skipped_name_conflict",
  "rejected",
  "failed",
];

export const kOutcomeLabels: Record<OutcomeKind, string> = {
  uploaded: "Uploaded",
  blob_reused: "Blob reused",
  skipped_duplicate: "Already in workspace",
  skipped_name_conflict: "Name conflict",
  rejected: "Rejected",
  failed: "Failed",
};

const kProblemKinds = new Set<OutcomeKind>(["failed", "rejected", "skipped_name_conflict"]);

export interface BatchView {
  total: number;
  completed: number;
  /** 0 to 1. */
  fraction: number;
  finished: boolean;
  title: string;
  description: string;
  counts: Record<OutcomeKind, number>;
  /** The failed, rejected and name-conflict outcomes, in arrival order. */
  problems: BatchEntryOutcome[];
  shown: boolean;
}

/**
 * A batch the browser did not start (one that was running when the page was loaded anew): while
 * it runs (`running`) the progress toast shows it and the dialog stays away, since the batch's
 * outcomes would open a summary over the toast's Cancel; once it has ended, `ended` holds what
 * the core counted over the whole batch, outcomes sent before the page was loaded included.
 */
export interface OtherBatch {
  running: boolean;
  ended: BatchFinished | null;
}

const kNoOtherBatch: OtherBatch = { running: false, ended: null };

export function batchView(
  active: boolean,
  progress: UploadProgress | null,
  outcomes: readonly BatchEntryOutcome[],
  other: OtherBatch = kNoOtherBatch,
  /** The batch's end said it failed: nothing of its stored files is in the workspace. */
  failed = false,
): BatchView {
  // The core's own tally, once a batch of another page has ended: the truth about all of it.
  const ended = active ? null : other.ended;
  const didFail = !active && (failed || Boolean(ended?.error));
  const last = ended ? ended.progress : progress;
  const total = last ? last.total : outcomes.length;
  const completed = last ? last.completed : outcomes.length;
  const counts = Object.fromEntries(kOutcomeKinds.map((k) => [k, 0])) as Record<OutcomeKind, number>;
  if (ended) Object.assign(counts, ended.counts);
  else for (const o of outcomes) counts[o.kind] += 1;
  let description = "Preparing…";
  if (last) description = `${last.completed} of ${last.total} processed`;
  else if (outcomes.length > 0) description = `${outcomes.length} files processed`;
  return {
    total,
    completed,
    fraction: total > 0 ? Math.min(1, completed / total) : 0,
    finished: !active && (last !== null || outcomes.length > 0),
    title: active ? "Uploading…" : didFail ? "Upload failed" : "Upload complete",
    description,
    counts,
    problems: outcomes.filter((o) => kProblemKinds.has(o.kind)),
    shown: active || (!other.running && (outcomes.length > 0 || ended !== null)),
  };
}

/** Two ends of batches that ran side by side, as one: their progress and counts added up. */
export function addFinished(a: BatchFinished | null, b: BatchFinished): BatchFinished {
  if (a === null) return b;
  const counts = { ...a.counts };
  for (const kind of kOutcomeKinds) counts[kind] = (counts[kind] ?? 0) + (b.counts[kind] ?? 0);
  const sum = (key: "completed" | "total" | "skipped" | "failed") => a.progress[key] + b.progress[key];
  return {
    progress: { completed: sum("completed"), total: sum("total"), current_file: b.progress.current_file, skipped: sum("skipped"), failed: sum("failed") },
    counts,
    error: b.error ?? a.error,
    running: b.running,
  };
}

/** An ended batch that had nothing to do (an empty folder): no summary to show. */
export function endedEmpty(end: BatchFinished): boolean {
  return end.progress.total === 0 && kOutcomeKinds.every((kind) => !end.counts[kind]);
}

/** The muted line under a problem's name. */
export function problemText(outcome: BatchEntryOutcome): string {
  if (outcome.kind === "skipped_name_conflict") return "A different file with this name already exists. Rename the source and retry.";
  return "reason" in outcome ? outcome.reason : "";
}
