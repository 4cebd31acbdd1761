/**
 * Uploads by drag-and-drop, while the browser is open: the drop overlay, the batch of dropped
 * paths, the progress dialog of the browser's own batches (a drop, "Upload Folder"), and the
 * progress toast of a batch the browser did not start (one still running in the core when the
 * page was loaded anew), then that batch's summary once the core says it has ended.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { BatchProgress } from "../../components/BatchProgress";
import { clock } from "../../lib/clock";
import { addFinished, endedEmpty } from "../../lib/batch-progress";
import { api, subscribe, type BatchFinished, type UploadProgress } from "../../lib/core-api";
import { MemberText } from "../../lib/member-text";
import type { OwnBatches } from "./batches";
import { DropOverlay } from "./dialogs";
import type { BrowserHandle } from "./handle";
import { kProgressToastId, progressToast, targetFolder } from "./uploads";
import { errorToast } from "../../components/error-toast";

function showProgressToast(progress: UploadProgress) {
  const view = progressToast(progress);
  if (view.committing) {
    // Stays until the batch's end removes it: the commit can take its time.
    toast.loading(view.title, { id: kProgressToastId, description: view.description, action: undefined });
    return;
  }
  toast.loading(view.title, {
    id: kProgressToastId,
    description: view.description ? <MemberText text={view.description} truncate /> : view.description,
    action: {
      label: "Cancel",
      onClick: (event) => {
        // The toast stays: the next event replaces it. The cancel's result is not shown.
        event.preventDefault();
        api.cancelUpload().catch(() => {});
      },
    },
  });
}

export function DropUploads({
  browser,
  batches,
}: {
  browser: Pick<BrowserHandle, "refresh" | "currentFolder">;
  batches: OwnBatches;
}) {
  const [isDragOver, setIsDragOver] = useState(false);
  const { active, activeNow, run } = batches;
  // A batch of another page (this one before it was loaded anew) runs: its toast shows, with a
  // Cancel that nothing covers; its summary waits for its end.
  const [otherRunning, setOtherRunning] = useState(false);
  const [otherEnded, setOtherEnded] = useState<BatchFinished | null>(null);
  const ends = useRef<BatchFinished | null>(null);
  // A batch of the browser's own starts from nothing: the summary of another one goes.
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (active) setOtherEnded(null);
  }

  // Dropped paths all go to the batch command, one path or many, files or folders: the page
  // cannot tell a folder from a file, and the single-file command cannot read a folder.
  const uploadDropped = useCallback(
    async (paths: string[]) => {
      try {
        await run(() => api.uploadFilesBatch(paths, targetFolder(browser.currentFolder())));
        toast.dismiss(kProgressToastId);
        void browser.refresh();
      } catch (error) {
        toast.dismiss(kProgressToastId);
        errorToast(error);
      }
    },
    [browser, run],
  );

  useEffect(() => {
    // A progress event came after opening: newer than what upload_status answers.
    let latest = false;
    const releases = [
      subscribe("window_drag", ({ kind, paths }) => {
        if (kind === "enter") setIsDragOver(true);
        else if (kind === "leave") setIsDragOver(false);
        else if (kind === "drop") {
          setIsDragOver(false);
          if (paths.length > 0) void uploadDropped(paths);
        }
      }),
      subscribe("upload_progress", (progress) => {
        latest = true;
        // The batch dialog shows the progress of the browser's own batches instead.
        if (activeNow()) return;
        setOtherRunning(true);
        showProgressToast(progress);
      }),
      subscribe("upload_batch_outcome", () => {
        if (!activeNow()) setOtherRunning(true);
      }),
      subscribe("upload_batch_finished", (end) => {
        // The browser's own batch ends with its call, which reports it. Which batch an end
        // belongs to the event does not say; once none runs, no other one does either.
        if (activeNow()) {
          if (end.running === 0) {
            ends.current = null;
            setOtherRunning(false);
          }
          return;
        }
        ends.current = addFinished(ends.current, end);
        if (end.running > 0) return;
        const all = ends.current;
        ends.current = null;
        setOtherRunning(false);
        // After the toast area has taken the last progress, which it does on a zero-delay timer:
        // dismissed before that, the toast would come back with it.
        clock.setTimeout(() => toast.dismiss(kProgressToastId), 0);
        if (!endedEmpty(all)) setOtherEnded(all);
        void browser.refresh();
      }),
    ];
    // Opened while the core runs a batch (the page was loaded anew): shown running at once, not
    // only once its next file is done.
    let open = true;
    api.uploadStatus().then(
      (status) => {
        if (!open || activeNow() || status.running === 0) return;
        setOtherRunning(true);
        if (status.progress && !latest) showProgressToast(status.progress);
      },
      () => {},
    );
    return () => {
      open = false;
      releases.forEach((release) => release());
    };
  }, [uploadDropped, activeNow, browser]);

  return (
    <>
      {isDragOver && <DropOverlay />}
      <BatchProgress
        active={active}
        other={{ running: otherRunning, ended: otherEnded }}
        onClose={() => setOtherEnded(null)}
      />
    </>
  );
}
