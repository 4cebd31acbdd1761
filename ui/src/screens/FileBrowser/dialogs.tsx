/**
 * The dialogs of the file actions: break lock, delete, move, history and invite, and the drop
 * overlay. They only show what the browser holds and report the user's choice; actions.tsx runs
 * the commands.
 */
import { AlertTriangle, Check, Copy, FolderOpen, LoaderCircle } from "lucide-react";
import { ActivityLog } from "../../components/ActivityLog";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { cn } from "../../lib/cn";
import type { LockHistoryEntry } from "../../lib/core-api";
import { cut_at_code_point } from "../../lib/file-helpers";

export const kReasonMaxUnits = 200;

export function BreakLockDialog(props: { open: boolean; reason: string; onReason: (reason: string) => void; onClose: () => void; onBreak: () => void }) {
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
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
              value={props.reason}
              placeholder="e.g. Colleague is on vacation"
              // Cut here rather than by the field's own limit, which may split a surrogate pair.
              onChange={(e) => props.onReason(cut_at_code_point(e.target.value, kReasonMaxUnits))}
            />
          </label>
          <div className="text-right text-xs text-muted-foreground" data-reason-count>
            {props.reason.length}/{kReasonMaxUnits}
          </div>
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={props.reason.trim() === ""} onClick={props.onBreak}>
            Break Lock
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function DeleteFileDialog(props: { open: boolean; name: string; folder: string; onClose: () => void; onDelete: () => void }) {
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Delete File</DialogTitle>
          <DialogDescription>
            Are you sure you want to permanently delete <strong>{props.name}</strong>
            {props.folder !== "" && ` from "${props.folder}"`}? This removes the encrypted file from the shared vault for all team members. This
            action cannot be undone.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={props.onDelete}>
            Delete
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function MoveFileDialog(props: {
  open: boolean;
  name: string;
  source: string;
  target: string;
  folders: readonly string[];
  onTarget: (folder: string) => void;
  onClose: () => void;
  onMove: () => void;
}) {
  const choices: [folder: string, label: string][] = [["", "All Files (root)"], ...props.folders.map((f): [string, string] => [f, f])];
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Move “{props.name}”</DialogTitle>
          <DialogDescription>Select the destination folder.</DialogDescription>
        </DialogHeader>
        <div role="listbox" aria-label="Destination folder" className="flex max-h-64 flex-col gap-1 overflow-y-auto">
          {choices.map(([folder, label]) => (
            <button
              key={`f:${folder}`}
              type="button"
              role="option"
              aria-selected={folder === props.target}
              onClick={() => props.onTarget(folder)}
              className={cn(
                "flex items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-secondary",
                folder === props.target && "bg-primary text-primary-foreground hover:bg-primary/90",
              )}
            >
              <FolderOpen aria-hidden className="size-4" />
              <span className="flex-1 truncate">{label}</span>
              {folder === props.source && <span className="text-xs opacity-70">(current)</span>}
            </button>
          ))}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          <Button disabled={props.target === props.source} onClick={props.onMove}>
            Move
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** A frame around the activity list, which draws the entries. */
export function HistoryDialog(props: { open: boolean; name: string; entries: LockHistoryEntry[]; loading: boolean; onClose: () => void }) {
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent className="sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>History: {props.name}</DialogTitle>
          <DialogDescription>Lock and edit history for this file.</DialogDescription>
        </DialogHeader>
        {props.loading ? (
          <div role="status" aria-label="Loading history" className="flex justify-center py-6">
            <LoaderCircle aria-hidden className="size-6 animate-spin text-muted-foreground" />
          </div>
        ) : props.entries.length === 0 ? (
          <p className="text-sm text-muted-foreground">No history for this file.</p>
        ) : (
          <div className="max-h-80 overflow-y-auto">
            <ActivityLog entries={props.entries} fileName={props.name} />
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}

export function InviteDialog(props: { open: boolean; code: string; copied: boolean; onCopy: () => void; onClose: () => void }) {
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && props.onClose()}>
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
          <Button size="sm" variant="outline" className="absolute top-2 right-2" onClick={props.onCopy}>
            {props.copied ? <Check aria-hidden /> : <Copy aria-hidden />}
            {props.copied ? "Copied!" : "Copy"}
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
