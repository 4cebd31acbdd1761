/**
 * What the browser does when the user acts on a file or on the workspace: one named function per
 * action, called by the rows and their menus, "Who's Editing", the header, the empty state, the
 * keyboard and the tray. The dialogs these actions open are rendered from here (`dialogs`), and
 * the listeners they need (drops, upload progress) are registered here while the browser is open.
 */
import { useMemo, type ReactNode } from "react";
import { toast } from "sonner";
import type { FileRowActions } from "../../components/FileRow";
import { api, type LockTypeName } from "../../lib/core-api";
import { friendly_error } from "../../lib/file-helpers";
import type { BrowserHandle } from "./handle";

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

// Stands in for an action whose dialog and flow are not in the page yet.
function not_built(name: string): void {
  console.warn(`[varnholt] ${name} is not built yet`);
}

export function useFileActions(browser: BrowserHandle): { actions: FileActions; dialogs: ReactNode } {
  const actions = useMemo<FileActions>(() => {
    const checkout = async (fileId: string, lockType: LockTypeName) => {
      if (browser.unmounted() || !browser.add_busy(fileId)) return;
      try {
        let path: string;
        try {
          path = await api.checkoutFile(fileId, lockType);
        } catch (error) {
          if (browser.unmounted()) return;
          toast.error(friendly_error(error));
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

    return {
      checkout,
      checkin,
      cancel_checkout: async () => not_built("cancel_checkout"),
      open_force_unlock: () => not_built("open_force_unlock"),
      download_copy: async () => not_built("download_copy"),
      show_history: () => not_built("show_history"),
      open_move: () => not_built("open_move"),
      open_delete: () => not_built("open_delete"),
      upload_file: async () => not_built("upload_file"),
      upload_folder: async () => not_built("upload_folder"),
      backup_all: async () => not_built("backup_all"),
      open_invite: async () => not_built("open_invite"),
    };
  }, [browser]);

  return { actions, dialogs: null };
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
