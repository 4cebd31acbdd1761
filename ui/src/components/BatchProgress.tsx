/**
 * The progress and per-file outcomes of a batch upload, and then its summary until the user
 * closes it. It learns everything from the two upload events, which it listens to for as long as
 * it is mounted (the browser's lifetime); `active` tells it that the browser's own batch call is
 * in flight. A running batch cannot be dismissed, only cancelled.
 */
import { Ban, CircleAlert, CircleCheck, CircleX, Copy, LoaderCircle, Recycle, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { batchView, kOutcomeKinds, kOutcomeLabels, problemText, type OtherBatch, type OutcomeKind } from "../lib/batch-progress";
import { cn } from "../lib/cn";
import { api, subscribe, type BatchEntryOutcome, type UploadProgress } from "../lib/core-api";
import { MemberText } from "../lib/member-text";
import { Button } from "./ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./ui/dialog";

const kIcons: Record<OutcomeKind, [LucideIcon, string]> = {
  uploaded: [CircleCheck, "text-green-600"],
  blob_reused: [Recycle, "text-green-600"],
  skipped_duplicate: [Copy, "text-muted-foreground"],
  skipped_name_conflict: [Ban, "text-amber-600"],
  rejected: [CircleAlert, "text-amber-600"],
  failed: [CircleX, "text-red-600"],
};

function KindIcon({ kind }: { kind: OutcomeKind }) {
  const [Icon, tint] = kIcons[kind];
  return <Icon aria-hidden className={cn("size-4 shrink-0", tint)} />;
}

export interface BatchProgressProps {
  /** A batch the browser started is running: shown as running, not dismissible. */
  active: boolean;
  /** A batch the browser did not start: kept away while it runs, its summary once it ended. */
  other?: OtherBatch;
  /** The summary was closed. */
  onClose?: () => void;
}

interface Received {
  progress: UploadProgress | null;
  outcomes: BatchEntryOutcome[];
  /** An end of a batch said it failed. */
  failed: boolean;
}

const kNothing: Received = { progress: null, outcomes: [], failed: false };

export function BatchProgress({ active, other, onClose }: BatchProgressProps) {
  const [received, setReceived] = useState<Received>(kNothing);
  const [cancelling, setCancelling] = useState(false);
  // A new batch starts from nothing. Done while rendering, so that a browser that sets `active`
  // synchronously before its call has the counters emptied before the first event can arrive.
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (active) {
      setReceived(kNothing);
      setCancelling(false);
    }
  }

  useEffect(() => {
    const releases = [
      subscribe("upload_progress", (progress) => setReceived((r) => ({ ...r, progress }))),
      subscribe("upload_batch_outcome", (outcome) => setReceived((r) => ({ ...r, outcomes: [...r.outcomes, outcome] }))),
      subscribe("upload_batch_finished", (end) => {
        if (end.error !== null && end.error !== undefined) setReceived((r) => ({ ...r, failed: true }));
      }),
    ];
    return () => releases.forEach((release) => release());
  }, []);

  const view = batchView(active, received.progress, received.outcomes, other, received.failed);

  const close = () => {
    setReceived(kNothing);
    onClose?.();
  };
  const cancel = () => {
    setCancelling(true);
    // Only its completion matters: the batch ends in the core and the browser's call returns.
    api.cancelUpload().then(
      () => setCancelling(false),
      () => setCancelling(false),
    );
  };

  return (
    <Dialog
      open={view.shown}
      onOpenChange={(open) => {
        if (!open && view.finished) close();
      }}
    >
      {/* No cross while running: it would close nothing. */}
      <DialogContent data-batch-progress showCloseButton={!active}>
        <DialogHeader>
          <DialogTitle>{view.title}</DialogTitle>
          <DialogDescription>{view.description}</DialogDescription>
        </DialogHeader>
        <div className="h-2 w-full overflow-hidden rounded-full bg-muted" role="progressbar" aria-label="Batch progress" aria-valuenow={Math.round(view.fraction * 100)} aria-valuemin={0} aria-valuemax={100}>
          <div className="h-full rounded-full bg-primary transition-[width] duration-300" style={{ width: `${Math.round(view.fraction * 100)}%` }} />
        </div>
        {/* A zero is dimmed to the muted colour alone: made fainter still, it could not be read. */}
        <div className="grid grid-cols-2 gap-2">
          {kOutcomeKinds.map((kind) => (
            <div key={kind} data-counter={kind} className={cn("flex items-center gap-2 text-sm", view.counts[kind] === 0 && "text-muted-foreground")}>
              <KindIcon kind={kind} />
              <span className="flex-1">{kOutcomeLabels[kind]}</span>
              <span className="font-mono">{view.counts[kind]}</span>
            </div>
          ))}
        </div>
        {view.problems.length > 0 && (
          <ul aria-label="Problems" className="max-h-48 overflow-y-auto rounded-md border p-2">
            {view.problems.map((problem, i) => (
              <li key={i} className="flex items-start gap-2 py-1">
                <span className="pt-0.5">
                  <KindIcon kind={problem.kind} />
                </span>
                <div className="min-w-0 flex-1">
                  <div className="flex text-sm font-medium">
                    <MemberText text={problem.name} truncate />
                  </div>
                  <div className="text-xs text-muted-foreground">
                    <MemberText text={problemText(problem)} clamp />
                  </div>
                </div>
              </li>
            ))}
          </ul>
        )}
        <DialogFooter>
          {active ? (
            <Button variant="outline" disabled={cancelling} onClick={cancel}>
              {cancelling && <LoaderCircle aria-hidden className="animate-spin" />}
              Cancel batch
            </Button>
          ) : (
            <Button onClick={close}>Close</Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
