/**
 * The dialogs of the file actions: break lock, delete, move, history and invite, and the drop
 * overlay. The browser says which dialog is open for which file (`OpenDialog`); each dialog
 * keeps its own fields and runs its own command, and is drawn only while it is open, so every
 * opening starts from its initial fields.
 */
import { AlertTriangle, Check, Copy, FolderOpen, LoaderCircle } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { ActivityLog } from "../../components/ActivityLog";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { cn } from "../../lib/cn";
import { copyText } from "../../lib/clipboard";
import { clock } from "../../lib/clock";
import { api, type LockHistoryEntry } from "../../lib/core-api";
import { cutAtCodePoint } from "../../lib/file-helpers";
import type { BrowserHandle } from "./handle";
import { MemberText, plainMemberText } from "../../lib/member-text";
import { errorToast } from "../../components/error-toast";

export const kReasonMaxUnits = 200;
const kCopiedMs = 2_000;

/** The dialog the browser shows, and what it is shown for. */
export type OpenDialog =
  | { kind: "breakLock"; fileId: string }
  | { kind: "delete"; fileId: string; name: string; folder: string }
  | { kind: "move"; fileId: string; name: string; source: string }
  | { kind: "history"; fileId: string; name: string }
  | { kind: "invite"; code: string };

type Host = Pick<BrowserHandle, "refresh" | "addBusy" | "removeBusy">;

/** Runs a command of a dialog: its success toast and a refresh, or the failure's toast. */
async function runChange(host: Host, command: () => Promise<unknown>, success: string): Promise<void> {
  try {
    await command();
    toast.success(success);
    void host.refresh();
  } catch (error) {
    errorToast(error);
  }
}

export interface FileDialogsProps {
  dialog: OpenDialog | null;
  /** The folders a file can be moved to. */
  folders: readonly string[];
  host: Host;
  onClose: () => void;
}

/** The open dialog of the file actions, if any. */
export function FileDialogs({ dialog, folders, host, onClose }: FileDialogsProps) {
  if (dialog === null) return null;
  switch (dialog.kind) {
    case "breakLock":
      return <BreakLockDialog fileId={dialog.fileId} host={host} onClose={onClose} />;
    case "delete":
      return <DeleteFileDialog {...dialog} host={host} onClose={onClose} />;
    case "move":
      return <MoveFileDialog {...dialog} folders={folders} host={host} onClose={onClose} />;
    case "history":
      return <HistoryDialog fileId={dialog.fileId} name={dialog.name} onClose={onClose} />;
    case "invite":
      return <InviteDialog code={dialog.code} onClose={onClose} />;
  }
}

function newestFirst(entries: LockHistoryEntry[]): LockHistoryEntry[] {
  const time = (e: LockHistoryEntry) => {
    const t = Date.parse(e.at);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return [...entries].sort((a, b) => time(b) - time(a));
}

function BreakLockDialog(props: { fileId: string; host: Host; onClose: () => void }) {
  const [reason, setReason] = useState("");
  const breakLock = () => {
    props.onClose();
    // As typed: the core drops line breaks and keeps the first 200 characters.
    void runChange(props.host, () => api.forceUnlockFile(props.fileId, reason), "Lock broken");
  };
  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Break Lock</DialogTitle>
          <DialogDescription>This will break someone else's edit lock. Please provide a reason.</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2">
          <label className="flex flex-col gap-2 text-sm font-medium">
            Reason
            <Input
              autoFocus
              value={reason}
              placeholder="e.g. Colleague is on vacation"
              // Cut here rather than by the field's own limit, which may split a surrogate pair.
              onChange={(e) => setReason(cutAtCodePoint(e.target.value, kReasonMaxUnits))}
            />
          </label>
          <div className="text-right text-xs text-muted-foreground" data-reason-count>
            {reason.length}/{kReasonMaxUnits}
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={reason.trim() === ""} onClick={breakLock}>
            Break Lock
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function DeleteFileDialog(props: { fileId: string; name: string; folder: string; host: Host; onClose: () => void }) {
  const { fileId, host } = props;
  const remove = async () => {
    // A file with an action in flight keeps the dialog open.
    if (!host.addBusy(fileId)) return;
    props.onClose();
    try {
      await runChange(host, () => api.deleteFile(fileId), "File deleted");
    } finally {
      host.removeBusy(fileId);
    }
  };
  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Delete File</DialogTitle>
          <DialogDescription className="max-h-40 overflow-y-auto">
            Are you sure you want to permanently delete{" "}
            <strong>
              <MemberText text={props.name} />
            </strong>
            {props.folder !== "" && (
              <>
                {" from \""}
                <MemberText text={props.folder} />
                {'"'}
              </>
            )}
            ? This removes the encrypted file from the shared vault for all team members. This
            action cannot be undone.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={() => void remove()}>
            Delete
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function MoveFileDialog(props: {
  fileId: string;
  name: string;
  source: string;
  folders: readonly string[];
  host: Host;
  onClose: () => void;
}) {
  const [target, setTarget] = useState(props.source);
  const choices: [folder: string, label: ReactNode][] = [
    ["", "All Files (root)"],
    ...props.folders.map((f): [string, ReactNode] => [f, <MemberText text={f} truncate />]),
  ];
  const move = () => {
    props.onClose();
    void runChange(props.host, () => api.moveFile(props.fileId, target), "File moved");
  };
  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle className="line-clamp-3" title={plainMemberText(props.name)}>
            Move “<MemberText text={props.name} />”
          </DialogTitle>
          <DialogDescription>Select the destination folder.</DialogDescription>
        </DialogHeader>
        <div role="listbox" aria-label="Destination folder" className="flex max-h-64 flex-col gap-1 overflow-y-auto">
          {choices.map(([folder, label]) => (
            <button
              key={`f:${folder}`}
              type="button"
              role="option"
              aria-selected={folder === target}
              onClick={() => setTarget(folder)}
              className={cn(
                "flex items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-secondary",
                folder === target && "bg-primary text-primary-foreground hover:bg-primary/90",
              )}
            >
              <FolderOpen aria-hidden className="size-4" />
              <span className="min-w-0 flex-1 truncate">{label}</span>
              {folder === props.source && <span className="text-xs opacity-70">(current)</span>}
            </button>
          ))}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          <Button disabled={target === props.source} onClick={move}>
            Move
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** A frame around the activity list, which draws the entries. */
function HistoryDialog(props: { fileId: string; name: string; onClose: () => void }) {
  const { fileId } = props;
  const [entries, setEntries] = useState<LockHistoryEntry[] | null>(null);
  useEffect(() => {
    // Only the history last asked for fills the dialog.
    let asked = true;
    const show = (list: LockHistoryEntry[]) => asked && setEntries(list);
    // A failed read shows the empty history, without a toast.
    api.getFileHistory(fileId).then((list) => show(newestFirst(list)), () => show([]));
    return () => {
      asked = false;
    };
  }, [fileId]);
  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-lg">
        <DialogHeader>
          <DialogTitle className="line-clamp-3" title={plainMemberText(props.name)}>
            History: <MemberText text={props.name} />
          </DialogTitle>
          <DialogDescription>Lock and edit history for this file.</DialogDescription>
        </DialogHeader>
        {entries === null ? (
          <div role="status" aria-label="Loading history" className="flex justify-center py-6">
            <LoaderCircle aria-hidden className="size-6 animate-spin text-muted-foreground" />
          </div>
        ) : entries.length === 0 ? (
          <p className="text-sm text-muted-foreground">No history for this file.</p>
        ) : (
          <div className="max-h-80 overflow-y-auto">
            <ActivityLog entries={entries} fileName={props.name} />
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}

function InviteDialog(props: { code: string; onClose: () => void }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = clock.setTimeout(() => setCopied(false), kCopiedMs);
    return () => clock.clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    if (await copyText(props.code)) setCopied(true);
    else toast.error("Failed to copy to clipboard");
  };
  return (
    <Dialog open onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>Invite a teammate</DialogTitle>
          <DialogDescription>
            Share this invite code with your teammate. They'll paste it into Varnholt to connect to the same workspace. Share the encryption
            passphrase separately (in person or via a secure channel).
          </DialogDescription>
        </DialogHeader>
        <div className="relative">
          <textarea
            readOnly
            rows={3}
            value={props.code}
            aria-label="Invite code"
            data-invite-code
            className="w-full resize-none rounded-md border bg-muted/50 p-3 pr-24 font-mono text-xs break-all outline-none"
          />
          <Button size="sm" variant="outline" className="absolute top-2 right-2" onClick={() => void copy()}>
            {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
            {copied ? "Copied!" : "Copy"}
          </Button>
        </div>
        <div className="flex gap-2 rounded-md border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950 dark:text-amber-200">
          <AlertTriangle aria-hidden className="mt-0.5 size-4 shrink-0" />
          <span>This code contains your bucket credentials. Only share it with trusted teammates. The encryption passphrase is NOT included — share it separately.</span>
        </div>
        <DialogFooter>
          <Button onClick={props.onClose}>Done</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** Covers the whole window while files are dragged over it. */
export function DropOverlay() {
  return (
    <div
      role="status"
      aria-label="Drop files to upload"
      className="pointer-events-none fixed inset-0 z-40 flex items-center justify-center bg-background/80 p-6"
    >
      <div className="flex h-full w-full flex-col items-center justify-center gap-3 rounded-xl border-2 border-dashed border-primary text-primary">
        <FolderOpen aria-hidden className="size-12" />
        <span className="text-lg font-medium">Drop files to upload</span>
      </div>
    </div>
  );
}
