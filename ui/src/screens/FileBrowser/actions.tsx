/**
 * What the browser does when the user acts on a file or on the workspace: one named function per
 * action, called by the rows and their menus, "Who's Editing", the header, the empty state, the
 * keyboard and the tray. The dialogs these actions open are rendered from here (`dialogs`), and
 * the listeners they need (drops, upload progress) are registered here while the browser is open.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { toast } from "sonner";
import { BatchProgress } from "../../components/BatchProgress";
import type { FileRowActions } from "../../components/FileRow";
import { copy_text } from "../../lib/clipboard";
import { clock } from "../../lib/clock";
import { api, subscribe, type LockHistoryEntry, type LockTypeName, type UploadProgress } from "../../lib/core-api";
import { friendly_error, parse_lock_holder } from "../../lib/file-helpers";
import { open_dialog } from "../../lib/shell-services";
import { BreakLockDialog, DeleteFileDialog, DropOverlay, HistoryDialog, InviteDialog, MoveFileDialog } from "./dialogs";
import type { BrowserHandle } from "./handle";
import { wait_for_unlock } from "./lock-wait";
import { backup_toast, kProgressEndMs, kProgressToastId, progress_toast } from "./uploads";

export interface FileActions {
  /** Check-out with the given lock type; reveals the working copy and refreshes. */
  checkout: (fileId: string, lockType: LockTypeName) => Promise<void>;
  /** Check-in of the working copy in the workspace folder; refreshes. */
  checkin: (fileId: string) => Promise<void>;
  cancel_checkout: (fileId: string) => Promise<void>;
  /** Opens the break-lock dialog for the file, reason empty. */
  open_force_unlock: (fileId: string) => void;
  download_copy: (fileId: string) => Promise<void>;
  show_history: (fileId: string) => void;
  open_move: (fileId: string) => void;
  open_delete: (fileId: string) => void;
  upload_file: () => Promise<void>;
  upload_folder: () => Promise<void>;
  backup_all: () => Promise<void>;
  open_invite: () => Promise<void>;
}

interface MoveState {
  fileId: string;
  name: string;
  source: string;
  target: string;
}

interface HistoryState {
  open: boolean;
  name: string;
  entries: LockHistoryEntry[];
  loading: boolean;
}

const kNoHistory: HistoryState = { open: false, name: "", entries: [], loading: false };
const kCopiedMs = 2_000;

function newest_first(entries: LockHistoryEntry[]): LockHistoryEntry[] {
  const time = (e: LockHistoryEntry) => {
    const t = Date.parse(e.at);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return [...entries].sort((a, b) => time(b) - time(a));
}

/** The folder argument of an upload: left out for the root. */
function target_folder(folder: string): string | undefined {
  return folder === "" ? undefined : folder;
}

export function useFileActions(browser: BrowserHandle): { actions: FileActions; dialogs: ReactNode } {
  const [breaking, setBreaking] = useState<{ fileId: string; reason: string } | null>(null);
  const [deleting, setDeleting] = useState<{ fileId: string; name: string } | null>(null);
  const [moving, setMoving] = useState<MoveState | null>(null);
  const [history, setHistory] = useState<HistoryState>(kNoHistory);
  const [invite, setInvite] = useState({ code: "", copied: false, open: false });
  const [isDragOver, setIsDragOver] = useState(false);
  const [batchActive, setBatchActive] = useState(false);
  // Read by the progress listener, registered once, at the moment an event arrives.
  const batchActiveRef = useRef(false);
  const historyRequest = useRef(0);

  const actions = useMemo<FileActions>(() => {
    // The file's name in the listing, or its id when the listing no longer has it.
    const name_of = (fileId: string) => browser.files().find((f) => f.file_id === fileId)?.name ?? fileId;

    const open_force_unlock = (fileId: string) => setBreaking({ fileId, reason: "" });

    const checkout = async (fileId: string, lockType: LockTypeName) => {
      if (browser.unmounted() || !browser.add_busy(fileId)) return;
      try {
        let path: string;
        try {
          path = await api.checkoutFile(fileId, lockType);
        } catch (error) {
          if (browser.unmounted()) return;
          const text = friendly_error(error);
          const holder = parse_lock_holder(text);
          if (holder === null) toast.error(text);
          else lock_conflict(fileId, lockType, holder);
          return;
        }
        // A finished check-out stays checked out; only the page's part is skipped.
        if (browser.unmounted()) return;
        toast.success(`File ready to edit at ${path}`);
        try {
          await api.revealFile(path);
        } catch (error) {
          // The next timed refresh catches up.
          toast.error(friendly_error(error));
          return;
        }
        void browser.refresh();
      } finally {
        browser.remove_busy(fileId);
      }
    };

    const lock_conflict = (fileId: string, lockType: LockTypeName, holder: string) => {
      toast.error(`${holder} has this file checked out`, {
        duration: 10_000,
        action: {
          label: "Wait & retry",
          onClick: () => void wait_for_unlock(fileId, lockType, { unmounted: browser.unmounted, checkout }),
        },
        cancel: { label: "Force unlock", onClick: () => open_force_unlock(fileId) },
      });
    };

    const checkin = async (fileId: string) => {
      if (browser.unmounted() || !browser.add_busy(fileId)) return;
      try {
        await api.checkinFile(fileId);
      } catch (error) {
        if (browser.unmounted()) return;
        toast.error(friendly_error(error));
        browser.remove_busy(fileId);
        return;
      }
      if (browser.unmounted()) return;
      toast.success("File saved and lock released");
      void browser.refresh();
      browser.remove_busy(fileId);
    };

    const cancel_checkout = async (fileId: string) => {
      if (!browser.add_busy(fileId)) return;
      try {
        // Nothing is asked: the core removes the working copy with its changes.
        await api.cancelCheckoutFile(fileId);
        toast.success("Lock released, changes discarded");
        void browser.refresh();
      } catch (error) {
        toast.error(friendly_error(error));
      } finally {
        browser.remove_busy(fileId);
      }
    };

    const download_copy = async (fileId: string) => {
      if (!browser.add_busy(fileId)) return;
      try {
        const path = await api.downloadCopyFile(fileId);
        toast.success(`Saved to ${path}`);
        await api.revealFile(path);
      } catch (error) {
        toast.error(friendly_error(error));
      } finally {
        browser.remove_busy(fileId);
      }
    };

    const show_history = (fileId: string) => {
      const request = ++historyRequest.current;
      setHistory({ open: true, name: name_of(fileId), entries: [], loading: true });
      const show = (entries: LockHistoryEntry[]) => {
        // Only the history last asked for fills the dialog.
        if (request !== historyRequest.current) return;
        setHistory((h) => (h.open ? { ...h, entries, loading: false } : h));
      };
      // A failed read shows the empty history, without a toast.
      api.getFileHistory(fileId).then((entries) => show(newest_first(entries)), () => show([]));
    };

    const open_move = (fileId: string) => {
      const source = browser.files().find((f) => f.file_id === fileId)?.folder ?? "";
      setMoving({ fileId, name: name_of(fileId), source, target: source });
    };

    const open_delete = (fileId: string) => setDeleting({ fileId, name: name_of(fileId) });

    const upload_file = async () => {
      const path = await open_dialog({});
      if (typeof path !== "string") return;
      try {
        // Content already in the workspace answers with that file's id: the list gains nothing.
        await api.uploadFile(path, target_folder(browser.current_folder()));
        toast.success("File uploaded");
        void browser.refresh();
      } catch (error) {
        toast.error(friendly_error(error));
      }
    };

    const upload_folder = async () => {
      const path = await open_dialog({ directory: true, title: "Select folder to upload" });
      if (typeof path !== "string") return;
      try {
        const ids = await api.uploadFolder(path, true, target_folder(browser.current_folder()));
        toast.dismiss(kProgressToastId);
        toast.success(`Uploaded ${ids.length} file(s)`);
        void browser.refresh();
      } catch (error) {
        toast.dismiss(kProgressToastId);
        toast.error(friendly_error(error));
      }
    };

    const backup_all = async () => {
      const dir = await open_dialog({ directory: true });
      if (typeof dir !== "string") return;
      try {
        const backup = await api.backupAll(dir);
        const { kind, text } = backup_toast(backup.files.length, browser.files().length, backup.folder);
        if (kind === "success") toast.success(text);
        else toast.warning(text);
      } catch (error) {
        toast.error(friendly_error(error));
      }
    };

    const open_invite = async () => {
      try {
        const code = await api.exportInvite();
        setInvite({ code, copied: false, open: true });
      } catch (error) {
        toast.error(friendly_error(error));
      }
    };

    return {
      checkout,
      checkin,
      cancel_checkout,
      open_force_unlock,
      download_copy,
      show_history,
      open_move,
      open_delete,
      upload_file,
      upload_folder,
      backup_all,
      open_invite,
    };
  }, [browser]);

  // Dropped paths all go to the batch command, one path or many, files or folders: the page
  // cannot tell a folder from a file, and the single-file command cannot read a folder.
  const upload_dropped = useCallback(
    async (paths: string[]) => {
      batchActiveRef.current = true;
      // Drawn at once, so the dialog has emptied its counters before the batch's first event.
      flushSync(() => setBatchActive(true));
      try {
        await api.uploadFilesBatch(paths, target_folder(browser.current_folder()));
        toast.dismiss(kProgressToastId);
        void browser.refresh();
      } catch (error) {
        toast.dismiss(kProgressToastId);
        toast.error(friendly_error(error));
      } finally {
        batchActiveRef.current = false;
        setBatchActive(false);
      }
    },
    [browser],
  );

  useEffect(() => {
    const releases = [
      subscribe("window_drag", ({ kind, paths }) => {
        if (kind === "enter") setIsDragOver(true);
        else if (kind === "leave") setIsDragOver(false);
        else if (kind === "drop") {
          setIsDragOver(false);
          if (paths.length > 0) void upload_dropped(paths);
        }
      }),
      subscribe("upload_progress", (progress) => {
        // The batch dialog shows a drop's progress instead.
        if (batchActiveRef.current) return;
        show_progress_toast(progress);
      }),
    ];
    return () => releases.forEach((release) => release());
  }, [upload_dropped]);

  const copy_invite = async () => {
    if (await copy_text(invite.code)) {
      setInvite((i) => ({ ...i, copied: true }));
      clock.set_timeout(() => setInvite((i) => ({ ...i, copied: false })), kCopiedMs);
    } else {
      toast.error("Failed to copy to clipboard");
    }
  };

  const break_lock = async () => {
    if (breaking === null) return;
    // As typed: the core drops line breaks and keeps the first 200 characters.
    const { fileId, reason } = breaking;
    setBreaking(null);
    try {
      await api.forceUnlockFile(fileId, reason);
      toast.success("Lock broken");
      void browser.refresh();
    } catch (error) {
      toast.error(friendly_error(error));
    }
  };

  const move = async () => {
    if (moving === null) return;
    const { fileId, target } = moving;
    setMoving(null);
    try {
      await api.moveFile(fileId, target);
      toast.success("File moved");
      void browser.refresh();
    } catch (error) {
      toast.error(friendly_error(error));
    }
  };

  const remove = async () => {
    if (deleting === null) return;
    const { fileId } = deleting;
    if (!browser.add_busy(fileId)) return;
    setDeleting(null);
    try {
      await api.deleteFile(fileId);
      toast.success("File deleted");
      void browser.refresh();
    } catch (error) {
      toast.error(friendly_error(error));
    } finally {
      browser.remove_busy(fileId);
    }
  };

  const dialogs = (
    <>
      {isDragOver && <DropOverlay />}
      <BreakLockDialog
        open={breaking !== null}
        reason={breaking?.reason ?? ""}
        onReason={(reason) => setBreaking((b) => (b ? { ...b, reason } : b))}
        onClose={() => setBreaking(null)}
        onBreak={() => void break_lock()}
      />
      <DeleteFileDialog
        open={deleting !== null}
        name={deleting?.name ?? ""}
        folder={browser.current_folder()}
        onClose={() => setDeleting(null)}
        onDelete={() => void remove()}
      />
      <MoveFileDialog
        open={moving !== null}
        name={moving?.name ?? ""}
        source={moving?.source ?? ""}
        target={moving?.target ?? ""}
        folders={browser.folders()}
        onTarget={(target) => setMoving((m) => (m ? { ...m, target } : m))}
        onClose={() => setMoving(null)}
        onMove={() => void move()}
      />
      <HistoryDialog {...history} onClose={() => setHistory(kNoHistory)} />
      <InviteDialog
        open={invite.open}
        code={invite.code}
        copied={invite.copied}
        onCopy={() => void copy_invite()}
        onClose={() => setInvite((i) => ({ ...i, open: false, copied: false }))}
      />
      <BatchProgress
        active={batchActive}
        on_close={() => {
          batchActiveRef.current = false;
          setBatchActive(false);
        }}
      />
    </>
  );

  return { actions, dialogs };
}

function show_progress_toast(progress: UploadProgress) {
  const view = progress_toast(progress);
  if (view.final) {
    // A loading toast stays until it is removed: the timer removes this one.
    toast.loading(view.title, { id: kProgressToastId, description: undefined, action: undefined, duration: kProgressEndMs });
    clock.set_timeout(() => toast.dismiss(kProgressToastId), kProgressEndMs);
    return;
  }
  toast.loading(view.title, {
    id: kProgressToastId,
    description: view.description,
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

/** The eight callbacks of a file row, onto the browser's actions. */
export function row_actions(actions: FileActions): FileRowActions {
  return {
    onCheckout: (id, lockType) => void actions.checkout(id, lockType),
    onCheckin: (id) => void actions.checkin(id),
    onCancelCheckout: (id) => void actions.cancel_checkout(id),
    onForceUnlock: (id) => actions.open_force_unlock(id),
    onDownloadCopy: (id) => void actions.download_copy(id),
    onMove: (id) => actions.open_move(id),
    onDelete: (id) => actions.open_delete(id),
    onShowHistory: (id) => actions.show_history(id),
  };
}
