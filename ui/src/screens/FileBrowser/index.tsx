/**
 * The file browser, shown while a workspace is connected: what is shown (folder, search, sort,
 * focus, tabs), the one stale-lock sweep, the tray's events, the keyboard, and the layout of
 * header, banner, folder bar and tabs. Its state lives in memory only and starts afresh each time
 * it opens. The listing and its refreshes are in listing.ts; what the user does to files and the
 * workspace is in actions.tsx and settings.tsx.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { AboutDialog } from "../../components/AboutDialog";
import { OnboardingTour } from "../../components/OnboardingTour";
import { ShortcutsDialog } from "../../components/ShortcutsDialog";
import { Button } from "../../components/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../../components/ui/tabs";
import { clock, intervalMs } from "../../lib/clock";
import { api, subscribe } from "../../lib/core-api";
import type { SortKey } from "../../lib/file-helpers";
import { confirmBox } from "../../lib/shell-services";
import { toRowActions, useFileActions } from "./actions";
import { FileDialogs, type OpenDialog } from "./dialogs";
import { useOwnBatches } from "./batches";
import { DropUploads } from "./DropUploads";
import { FilesTab } from "./FilesTab";
import { FolderBar } from "./FolderBar";
import type { BrowserHandle } from "./handle";
import { Header } from "./Header";
import { useBusyFiles, useWorkspaceListing } from "./listing";
import {
  activeEditors,
  disconnectQuestion,
  filesToDisplay,
  filesIn,
  keptFocus,
  movedFocus,
  staleLockToast,
} from "./logic";
import { SettingsDialog, type SettingsDialogHandle } from "./settings";
import { WhosEditing } from "./WhosEditing";

export const kStaleLockSweepDelayMs = 30_000;
const kBannerFailures = 3;

export interface FileBrowserProps {
  onDisconnected: () => void;
}

function isTyping(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    (target instanceof HTMLElement && target.isContentEditable)
  );
}

// Keys pressed inside an open dialog or menu belong to it: Enter on a dialog's button must not
// also act on the focused file behind it.
function inOverlay(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[role="dialog"], [role="alertdialog"], [role="menu"]') !== null;
}

// Enter on a button, link or menu entry is that control's own: the Refresh button refreshes and
// the Actions button opens its menu, and neither may also act on the file focused in the list.
const kControls =
  'button, a[href], select, summary, [role="button"], [role="link"], [role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"], [role="option"], [role="tab"], [role="checkbox"], [role="switch"]';
function onControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(kControls) !== null;
}

const kNavigationKeys = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

/** The line under the header that tells what keeps the workspace from being current. */
function Banner({ text, button, disabled = false, onClick }: { text: string; button: string; disabled?: boolean; onClick: () => void }) {
  return (
    <div role="alert" className="flex items-center gap-3 border-b border-destructive/30 bg-destructive/10 px-4 py-2 text-sm text-destructive dark:text-red-300">
      <span className="flex-1">{text}</span>
      <Button size="sm" variant="outline" disabled={disabled} onClick={onClick}>
        {button}
      </Button>
    </div>
  );
}

export default function FileBrowser({ onDisconnected }: FileBrowserProps) {
  const { listing, refresh, current, changeFolders, unmounted } = useWorkspaceListing();
  const { files, folders, isSyncing, isFirstLoad, lastSyncedAt, syncFailed, syncFailCount, modifiedFileIds, keyDataGone } = listing;
  const { busyFileIds, addBusy, removeBusy } = useBusyFiles();
  const [currentFolder, setCurrentFolder] = useState("");
  const [searchQuery, setSearchQuery] = useState("");
  const [sortKey, setSortKey] = useState<SortKey>("name");
  const [focusedIndex, setFocusedIndex] = useState<number | null>(null);
  const [tab, setTab] = useState("files");
  const [aboutOpen, setAboutOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);

  // The folder shown, for routines made once; it changes at once, before the next drawing.
  const folderRef = useRef(currentFolder);
  const searchRef = useRef<HTMLInputElement>(null);
  const selectFolder = useCallback((folder: string) => {
    folderRef.current = folder;
    setCurrentFolder(folder);
  }, []);

  const batches = useOwnBatches();
  const browser = useMemo<BrowserHandle>(
    () => ({
      refresh,
      files: () => current().files,
      folders: () => current().folders,
      currentFolder: () => folderRef.current,
      isModified: (fileId) => current().modifiedFileIds.has(fileId),
      unmounted,
      addBusy: addBusy,
      removeBusy: removeBusy,
      runBatch: batches.run,
    }),
    [refresh, current, unmounted, addBusy, removeBusy, batches.run],
  );

  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const actions = useFileActions(browser, setDialog);
  const settingsDialog = useRef<SettingsDialogHandle>(null);
  const settings = useMemo(() => ({ openSettings: () => settingsDialog.current?.open() ?? Promise.resolve() }), []);
  const rowActions = useMemo(() => toRowActions(actions), [actions]);

  const displayFiles = useMemo(
    () => filesToDisplay(files, currentFolder, searchQuery, sortKey),
    [files, currentFolder, searchQuery, sortKey],
  );
  const editors = useMemo(() => activeEditors(files), [files]);

  // Whatever the keyboard and the tray reach, as it was last drawn.
  const latest = useRef({ displayFiles, focusedIndex, searchQuery, shortcutsOpen, actions, settings });
  useLayoutEffect(() => {
    latest.current = { displayFiles, focusedIndex, searchQuery, shortcutsOpen, actions, settings };
  });

  // Opening: the sweep and the tray's events; closing undoes them.
  useEffect(() => {
    const sweep = clock.setTimeout(() => {
      api.cleanupStaleLocks().then(
        (count) => {
          if (unmounted() || count <= 0) return;
          toast(staleLockToast(count));
          void refresh();
        },
        () => {},
      );
    }, intervalMs("stale_lock_sweep", kStaleLockSweepDelayMs));
    const releases = [
      subscribe("tray_checkin", (fileId) => void latest.current.actions.checkin(fileId)),
      subscribe("tray_refresh", () => void refresh()),
    ];
    return () => {
      clock.clearTimeout(sweep);
      for (const release of releases) release();
    };
  }, [refresh, unmounted]);

  // Focus upkeep: held at the last row when the list shrinks below it, while it is drawn.
  const [focusCount, setFocusCount] = useState(displayFiles.length);
  if (focusCount !== displayFiles.length) {
    setFocusCount(displayFiles.length);
    setFocusedIndex(keptFocus(focusedIndex, displayFiles.length));
  }

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const now = latest.current;
      const mod = e.ctrlKey || e.metaKey;
      const key = e.key;
      const lower = key.toLowerCase();
      const handle = (run: () => void) => {
        e.preventDefault();
        run();
      };
      if (mod && lower === "k") return handle(() => searchRef.current?.focus());
      if (mod && lower === "r") return handle(() => void refresh());
      if (mod && lower === "u") return handle(() => void now.actions.uploadFile());
      if (mod && key === ",") return handle(() => void now.settings.openSettings());
      if (mod && (key === "?" || (e.shiftKey && key === "/"))) return handle(() => setShortcutsOpen(true));
      if (key === "Escape") {
        // An open dialog or menu has taken this Escape to close itself.
        if (e.defaultPrevented) return;
        if (now.shortcutsOpen) setShortcutsOpen(false);
        else if (now.focusedIndex !== null) setFocusedIndex(null);
        else if (now.searchQuery !== "") {
          setSearchQuery("");
          searchRef.current?.blur();
        }
        return;
      }
      if (mod || isTyping(e.target) || inOverlay(e.target)) return;
      const count = now.displayFiles.length;
      if (kNavigationKeys.has(key) && count > 0) {
        return handle(() => setFocusedIndex(movedFocus(key as "ArrowDown", now.focusedIndex, count)));
      }
      if (key === "Enter" && !onControl(e.target) && now.focusedIndex !== null && now.focusedIndex < count) {
        const file = now.displayFiles[now.focusedIndex]!;
        return handle(() => {
          if (file.status === "LockedByYou") void now.actions.checkin(file.file_id);
          else if (file.status === "LockedByOther") void now.actions.downloadCopy(file.file_id);
          else void now.actions.checkout(file.file_id, "timed");
        });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [refresh]);

  const disconnect = async () => {
    const held = current().files.filter((f) => f.status === "LockedByYou").length;
    if (held > 0 && !(await confirmBox(disconnectQuestion(held)))) return;
    try {
      await api.disconnect();
    } catch {
      // The browser stays; nothing is said.
      return;
    }
    // The tray offers no check-in for the files of a workspace that is closed.
    api.updateTrayMenu([]).catch(() => {});
    onDisconnected();
  };

  return (
    <main data-screen="browser" className="flex min-h-screen flex-col">
      <Header
        lastSyncedAt={lastSyncedAt}
        isSyncing={isSyncing}
        syncFailed={syncFailed}
        onAbout={() => setAboutOpen(true)}
        onRefresh={() => void refresh()}
        onUploadFile={() => void actions.uploadFile()}
        onUploadFolder={() => void actions.uploadFolder()}
        onBackup={() => void actions.backupAll()}
        onInvite={() => void actions.openInvite()}
        onSettings={() => void settings.openSettings()}
        onDisconnect={() => void disconnect()}
      />
      {keyDataGone !== null ? (
        // The store answers; the workspace in it is gone. Its own words, and the way out they name.
        <Banner text={keyDataGone} button="Reconnect" onClick={() => void disconnect()} />
      ) : (
        syncFailCount >= kBannerFailures && (
          <Banner
            text="Connection lost — changes from other users won't appear until reconnected."
            button={isSyncing ? "Retrying..." : "Retry now"}
            disabled={isSyncing}
            onClick={() => void refresh()}
          />
        )
      )}
      <FolderBar
        files={files}
        folders={folders}
        currentFolder={currentFolder}
        onSelect={selectFolder}
        onFoldersChange={changeFolders}
        currentFiles={() => current().files}
        currentFolderNow={() => folderRef.current}
        refresh={refresh}
      />
      <Tabs value={tab} onValueChange={setTab} className="flex flex-1 flex-col gap-3 px-4 pb-4">
        <TabsList>
          <TabsTrigger value="files">
            Files
            {files.length > 0 && <span className="rounded-full bg-muted px-1.5 text-xs">{files.length}</span>}
          </TabsTrigger>
          <TabsTrigger value="editing">
            Who's Editing
            {editors.length > 0 && <span className="rounded-full bg-muted px-1.5 text-xs">{editors.length}</span>}
          </TabsTrigger>
        </TabsList>
        <TabsContent value="files">
          <FilesTab
            keyDataGone={keyDataGone !== null}
            isFirstLoad={isFirstLoad}
            allFiles={files}
            displayFiles={displayFiles}
            folderFileCount={filesIn(files, currentFolder).length}
            currentFolder={currentFolder}
            searchQuery={searchQuery}
            onSearch={setSearchQuery}
            searchRef={searchRef}
            sortKey={sortKey}
            onSort={setSortKey}
            busyFileIds={busyFileIds}
            modifiedFileIds={modifiedFileIds}
            focusedIndex={focusedIndex}
            rowActions={rowActions}
            onUploadFile={() => void actions.uploadFile()}
            onUploadFolder={() => void actions.uploadFolder()}
            onInvite={() => void actions.openInvite()}
          />
        </TabsContent>
        <TabsContent value="editing">
          <WhosEditing
            editors={editors}
            busyFileIds={busyFileIds}
            onCheckin={(id) => void actions.checkin(id)}
            onForceUnlock={(id) => actions.openForceUnlock(id)}
          />
        </TabsContent>
      </Tabs>
      <DropUploads browser={browser} batches={batches} />
      <FileDialogs dialog={dialog} folders={folders} host={browser} onClose={() => setDialog(null)} />
      <SettingsDialog host={browser} ref={settingsDialog} />
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      <OnboardingTour ready={lastSyncedAt !== null} />
    </main>
  );
}
