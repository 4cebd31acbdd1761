/**
 * What the browser does when the user acts on a file or on the workspace: one named function per
 * action, called by the rows and their menus, "Who's Editing", the header, the empty state, the
 * keyboard and the tray. An action that asks for more opens its dialog (dialogs.tsx), which
 * runs the command itself.
 */
import { useMemo } from "react";
import { toast } from "sonner";
import type { FileRowActions } from "../../components/FileRow";
import { api, type LockTypeName } from "../../lib/core-api";
import { friendlyError, parseLockHolder } from "../../lib/file-helpers";
import { MemberText } from "../../lib/member-text";
import { rememberOpener, rowActionsButton } from "../../lib/focus-return";
import { confirmBox, openDialog } from "../../lib/shell-services";
import type { OpenDialog } from "./dialogs";
import type { BrowserHandle } from "./handle";
import { waitForUnlock } from "./lock-wait";
import { discardQuestion } from "./logic";
import { backupToast, kProgressToastId, targetFolder } from "./uploads";
import { errorToast } from "../../components/error-toast";

export interface FileActions {
  /** Check-out with the given lock type; reveals the working copy and refreshes. */
  checkout: (fileId: string, lockType: LockTypeName) => Promise<void>;
  /** Check-in of the working copy in the workspace folder; refreshes. */
  checkin: (fileId: string) => Promise<void>;
  cancelCheckout: (fileId: string) => Promise<void>;
  /** Opens the break-lock dialog for the file, reason empty. */
  openForceUnlock: (fileId: string) => void;
  downloadCopy: (fileId: string) => Promise<void>;
  showHistory: (fileId: string) => void;
  openMove: (fileId: string) => void;
  openDelete: (fileId: string) => void;
  uploadFile: () => Promise<void>;
  uploadFolder: () => Promise<void>;
  backupAll: () => Promise<void>;
  openInvite: () => Promise<void>;
}

// The core's answer when another member's lock object already exists (it names no holder).
const kAlreadyLocked = "File is already locked";

/** The browser's actions; `showDialog` shows the dialog an action asks for. */
export function useFileActions(browser: BrowserHandle, showDialog: (dialog: OpenDialog) => void): FileActions {
  return useMemo<FileActions>(() => {
    // The file's name in the listing, or its id when the listing no longer has it.
    const nameOf = (fileId: string) => browser.files().find((f) => f.file_id === fileId)?.name ?? fileId;

    const openForceUnlock = (fileId: string) => showDialog({ kind: "breakLock", fileId });

    const checkout = async (fileId: string, lockType: LockTypeName) => {
      if (browser.unmounted() || !browser.addBusy(fileId)) return;
      try {
        let path: string;
        try {
          path = await api.checkoutFile(fileId, lockType);
        } catch (error) {
          if (browser.unmounted()) return;
          const text = friendlyError(error);
          const holder = parseLockHolder(text);
          if (holder === null) errorToast(error);
          else lockConflict(fileId, lockType, holder);
          // Someone else holds it: the row shows so at once, not "Available" with "Edit" until
          // the next timed refresh.
          if (holder !== null || text.includes(kAlreadyLocked)) void browser.refresh();
          return;
        }
        // A finished check-out stays checked out; only the page's part is skipped.
        if (browser.unmounted()) return;
        // The path whole, wrapped: its end is the part a person needs.
        toast.success(<>File ready to edit at <MemberText text={path} /></>);
        try {
          await api.revealFile(path);
        } catch (error) {
          // The check-out itself holds: the row shows the user's lock at once all the same.
          errorToast(error);
        }
        void browser.refresh();
      } finally {
        browser.removeBusy(fileId);
      }
    };

    const lockConflict = (fileId: string, lockType: LockTypeName, holder: string) => {
      toast.error(<><MemberText text={holder} truncate /> has this file checked out</>, {
        duration: 10_000,
        action: {
          label: "Wait & retry",
          onClick: () => void waitForUnlock(fileId, lockType, { unmounted: browser.unmounted, checkout }),
        },
        cancel: {
          label: "Force unlock",
          onClick: () => {
            // The toast goes with the click: the dialog gives the focus to the file's row.
            rememberOpener(rowActionsButton(fileId));
            openForceUnlock(fileId);
          },
        },
      });
    };

    const checkin = async (fileId: string) => {
      if (browser.unmounted() || !browser.addBusy(fileId)) return;
      try {
        await api.checkinFile(fileId);
      } catch (error) {
        if (browser.unmounted()) return;
        // A refusal says where the user's changes are (still in the working copy, or checked in
        // with another member's lock left in place): shown whole, and until the user closes it.
        errorToast(error, { whole: true });
        // The lock may be another member's now: the row shows the file's true state at once,
        // not "Save & Release" for a check-in that would be refused again.
        void browser.refresh();
        browser.removeBusy(fileId);
        return;
      }
      if (browser.unmounted()) return;
      toast.success("File saved and lock released");
      void browser.refresh();
      browser.removeBusy(fileId);
    };

    const cancelCheckout = async (fileId: string) => {
      // The core removes the working copy with its changes, for good: edited work is asked
      // about first, an unchanged copy is released at once.
      if (browser.isModified(fileId)) {
        const discard = await confirmBox(discardQuestion(nameOf(fileId)), { destructive: "Discard changes" });
        if (!discard || browser.unmounted()) return;
      }
      if (!browser.addBusy(fileId)) return;
      try {
        await api.cancelCheckoutFile(fileId);
        toast.success("Lock released, changes discarded");
        void browser.refresh();
      } catch (error) {
        errorToast(error);
      } finally {
        browser.removeBusy(fileId);
      }
    };

    const downloadCopy = async (fileId: string) => {
      if (!browser.addBusy(fileId)) return;
      try {
        const path = await api.downloadCopyFile(fileId);
        toast.success(<>Saved to <MemberText text={path} /></>);
        await api.revealFile(path);
      } catch (error) {
        errorToast(error);
      } finally {
        browser.removeBusy(fileId);
      }
    };

    const showHistory = (fileId: string) => showDialog({ kind: "history", fileId, name: nameOf(fileId) });

    const openMove = (fileId: string) => {
      const source = browser.files().find((f) => f.file_id === fileId)?.folder ?? "";
      showDialog({ kind: "move", fileId, name: nameOf(fileId), source });
    };

    const openDelete = (fileId: string) =>
      showDialog({ kind: "delete", fileId, name: nameOf(fileId), folder: browser.currentFolder() });

    const uploadFile = async () => {
      const path = await openDialog({});
      if (typeof path !== "string") return;
      try {
        // Content already in the workspace answers with that file's id: the list gains nothing.
        await api.uploadFile(path, targetFolder(browser.currentFolder()));
        toast.success("File uploaded");
        void browser.refresh();
      } catch (error) {
        errorToast(error);
      }
    };

    const uploadFolder = async () => {
      const path = await openDialog({ directory: true, title: "Select folder to upload" });
      if (typeof path !== "string") return;
      try {
        // One of the browser's own batches: its dialog shows it running and offers its cancel.
        const ids = await browser.runBatch(() => api.uploadFolder(path, true, targetFolder(browser.currentFolder())));
        toast.dismiss(kProgressToastId);
        toast.success(`Uploaded ${ids.length} file(s)`);
        void browser.refresh();
      } catch (error) {
        toast.dismiss(kProgressToastId);
        errorToast(error);
      }
    };

    const backupAll = async () => {
      const dir = await openDialog({ directory: true });
      if (typeof dir !== "string") return;
      try {
        const backup = await api.backupAll(dir);
        const { kind, text } = backupToast(backup.files.length, browser.files().length, backup.folder);
        if (kind === "success") toast.success(text);
        else toast.warning(text);
      } catch (error) {
        errorToast(error);
      }
    };

    const openInvite = async () => {
      try {
        const code = await api.exportInvite();
        showDialog({ kind: "invite", code });
      } catch (error) {
        errorToast(error);
      }
    };

    return {
      checkout,
      checkin,
      cancelCheckout,
      openForceUnlock,
      downloadCopy,
      showHistory,
      openMove,
      openDelete,
      uploadFile,
      uploadFolder,
      backupAll,
      openInvite,
    };
  }, [browser, showDialog]);
}

/** The eight callbacks of a file row, onto the browser's actions. */
export function toRowActions(actions: FileActions): FileRowActions {
  return {
    onCheckout: (id, lockType) => void actions.checkout(id, lockType),
    onCheckin: (id) => void actions.checkin(id),
    onCancelCheckout: (id) => void actions.cancelCheckout(id),
    onForceUnlock: (id) => actions.openForceUnlock(id),
    onDownloadCopy: (id) => void actions.downloadCopy(id),
    onMove: (id) => actions.openMove(id),
    onDelete: (id) => actions.openDelete(id),
    onShowHistory: (id) => actions.showHistory(id),
  };
}
