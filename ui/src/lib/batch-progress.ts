/** What the batch progress dialog shows, derived from the events it has received. */
import type { BatchEntryOutcome, UploadProgress } from "./core-api";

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

export function batchView(active: boolean, progress: UploadProgress | null, outcomes: readonly BatchEntryOutcome[]): BatchView {
  const total = progress ? progress.total : outcomes.length;
  const completed = progress ? progress.completed : outcomes.length;
  const counts = Object.fromEntries(kOutcomeKinds.map((k) => [k, 0])) as Record<OutcomeKind, number>;
  for (const o of outcomes) counts[o.kind] += 1;
  let description = "Preparing…";
  if (progress) description = `${progress.completed} of ${progress.total} processed`;
  else if (outcomes.length > 0) description = `${outcomes.length} files processed`;
  return {
    total,
    completed,
    fraction: total > 0 ? Math.min(1, completed / total) : 0,
    finished: !active && (progress !== null || outcomes.length > 0),
    title: active ? "Uploading…" : "Upload complete",
    description,
    counts,
    problems: outcomes.filter((o) => kProblemKinds.has(o.kind)),
    shown: active || outcomes.length > 0,
  };
}

/** The muted line under a problem's name. */
export function problemText(outcome: BatchEntryOutcome): string {
  if (outcome.kind === "skipped_name_conflict") return "A different file with this name already exists. Rename the source and retry.";
  return "reason" in outcome ? outcome.reason : "";
}
