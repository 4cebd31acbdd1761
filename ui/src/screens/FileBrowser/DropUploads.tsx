/**
 * Uploads by drag-and-drop, while the browser is open: the drop overlay, the batch of dropped
 * paths, the progress dialog of the browser's own batches (a drop, "Upload Folder"), and the
 * progress toast of a batch the browser did not start (one still running in the core when the
 * page was loaded anew).
 */
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { BatchProgress } from "../../components/BatchProgress";
import { clock } from "../../lib/clock";
import { api, subscribe, type UploadProgress } from "../../lib/core-api";
import { friendlyError } from "../../lib/file-helpers";
import { memberMessage, MemberText } from "../../lib/member-text";
import type { OwnBatches } from "./batches";
import { DropOverlay } from "./dialogs";
import type { BrowserHandle } from "./handle";
import { kProgressEndMs, kProgressToastId, progressToast, targetFolder } from "./uploads";

function showProgressToast(progress: UploadProgress) {
  const view = progressToast(progress);
  if (view.final) {
    // A loading toast stays until it is removed: the timer removes this one.
    toast.loading(view.title, { id: kProgressToastId, description: undefined, action: undefined, duration: kProgressEndMs });
    clock.setTimeout(() => toast.dismiss(kProgressToastId), kProgressEndMs);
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
        toast.error(memberMessage(friendlyError(error)));
      }
    },
    [browser, run],
  );

  useEffect(() => {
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
        // The batch dialog shows the progress of the browser's own batches instead.
        if (activeNow()) return;
        showProgressToast(progress);
      }),
    ];
    return () => releases.forEach((release) => release());
  }, [uploadDropped, activeNow]);

  return (
    <>
      {isDragOver && <DropOverlay />}
      <BatchProgress active={active} />
    </>
  );
}
