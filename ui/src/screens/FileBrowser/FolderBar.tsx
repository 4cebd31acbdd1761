/**
 * The folder bar: "All Files", one chip per folder with its count and a remove control, and
 * "New". Folders exist only as the folder text of files; one made here lives in the page until a
 * file is put into it or the next listing drops it.
 */
import { FolderPlus, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { toast } from "sonner";
import { Button } from "../../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/ui/dialog";
import { Input } from "../../components/ui/input";
import { api, type FileInfo } from "../../lib/core-api";
import { cn } from "../../lib/cn";
import { friendlyError } from "../../lib/file-helpers";
import { MemberText, plainMemberText } from "../../lib/member-text";
import { checkFolderName, filesIn, withFolder } from "./logic";

export interface FolderBarProps {
  files: FileInfo[];
  folders: string[];
  currentFolder: string;
  onSelect: (folder: string) => void;
  /** Replaces the folder list with the result of the given change of the current one. */
  onFoldersChange: (change: (folders: string[]) => string[]) => void;
  /** The listing as it is at the moment of the call. */
  currentFiles: () => FileInfo[];
  currentFolderNow: () => string;
  refresh: () => Promise<void>;
}

function Chip({ label, count, active, onClick }: { label: ReactNode; count: number; active: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={active}
      className={cn(
        "inline-flex h-8 items-center gap-1.5 rounded-full border px-3 text-sm transition-colors",
        active ? "border-primary bg-primary text-primary-foreground" : "bg-background hover:bg-secondary",
      )}
    >
      <span className="flex max-w-48 min-w-0">{label}</span>
      <span
        className={cn(
          "rounded-full px-1.5 text-xs",
          active ? "bg-primary-foreground/20" : "bg-muted text-muted-foreground",
        )}
      >
        {count}
      </span>
    </button>
  );
}

type Mode = "move" | "delete";

/** Moves every file of the folder to the root, or deletes it, one after the other. */
async function emptyFolder(props: FolderBarProps, folder: string, mode: Mode): Promise<void> {
  const files = filesIn(props.currentFiles(), folder);
  let done = 0;
  for (const file of files) {
    try {
      if (mode === "move") await api.moveFile(file.file_id, "");
      else await api.deleteFile(file.file_id);
      done++;
    } catch (error) {
      toast.error(
        <>
          Failed to {mode} <MemberText text={file.name} truncate />: <MemberText text={friendlyError(error)} clamp />
        </>,
      );
    }
  }
  const count = files.length;
  if (done > 0) {
    toast.success(mode === "move" ? `Moved ${done} of ${count} file(s) to root` : `Deleted ${done} of ${count} file(s)`);
  }
  if (done === count) {
    props.onFoldersChange((list) => list.filter((f) => f !== folder));
    if (props.currentFolderNow() === folder) props.onSelect("");
  } else if (done > 0) {
    toast.error(`${count - done} file(s) could not be processed. Check locked files.`);
  }
}

export function FolderBar(props: FolderBarProps) {
  const { files, folders, currentFolder, onSelect } = props;
  const [newOpen, setNewOpen] = useState(false);
  const [name, setName] = useState("");
  const [deleting, setDeleting] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  const count = (folder: string) => filesIn(files, folder).length;

  const closeNew = () => {
    setNewOpen(false);
    setName("");
  };

  const create = () => {
    const checked = checkFolderName(name, folders);
    if ("empty" in checked) return;
    if ("error" in checked) {
      toast.error(checked.error);
      return;
    }
    props.onFoldersChange((list) => withFolder(list, checked.name));
    onSelect(checked.name);
    closeNew();
    toast.success(
      <>
        Folder "<MemberText text={checked.name} truncate />" created
      </>,
    );
  };

  const removeEmpty = (folder: string) => {
    props.onFoldersChange((list) => list.filter((f) => f !== folder));
    if (props.currentFolderNow() === folder) onSelect("");
    setDeleting(null);
  };

  const empty = async (folder: string, mode: Mode) => {
    setWorking(true);
    try {
      await emptyFolder(props, folder, mode);
    } finally {
      setWorking(false);
      setDeleting(null);
      void props.refresh();
    }
  };

  const deleting_count = deleting === null ? 0 : count(deleting);

  return (
    <div className="flex flex-wrap items-center gap-2 px-4 py-2">
      <Chip label="All Files" count={count("")} active={currentFolder === ""} onClick={() => onSelect("")} />
      {folders.map((folder) => (
        <span key={folder} className="group relative inline-flex">
          <Chip
            label={<MemberText text={folder} truncate />}
            count={count(folder)}
            active={currentFolder === folder}
            onClick={() => onSelect(folder)}
          />
          <button
            type="button"
            aria-label={`Delete folder ${plainMemberText(folder)}`}
            onClick={() => setDeleting(folder)}
            className="absolute -top-1.5 -right-1.5 flex size-4 items-center justify-center rounded-full border bg-background text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-destructive focus-visible:opacity-100"
          >
            <X className="size-3" />
          </button>
        </span>
      ))}
      <Button
        variant="ghost"
        size="sm"
        aria-label="Create new folder"
        onClick={() => {
          setName("");
          setNewOpen(true);
        }}
      >
        <FolderPlus />
        New
      </Button>

      <Dialog open={newOpen} onOpenChange={(open) => !open && closeNew()}>
        <DialogContent className="sm:max-w-sm">
          <DialogHeader>
            <DialogTitle>New Folder</DialogTitle>
            <DialogDescription>Create a new folder to organize your files.</DialogDescription>
          </DialogHeader>
          <label className="flex flex-col gap-2 text-sm font-medium">
            Folder name
            <Input
              autoFocus
              value={name}
              placeholder="e.g. Patient Records"
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  create();
                }
              }}
            />
          </label>
          <DialogFooter>
            <Button variant="outline" onClick={closeNew}>
              Cancel
            </Button>
            <Button disabled={name.trim() === ""} onClick={create}>
              Create
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={deleting !== null} onOpenChange={(open) => !open && !working && setDeleting(null)}>
        <DialogContent className="sm:max-w-md">
          <DialogHeader>
            <DialogTitle>Delete Folder</DialogTitle>
            <DialogDescription className="max-h-40 overflow-y-auto">
              {deleting_count === 0 ? (
                <>
                  Remove the folder "<MemberText text={deleting ?? ""} />"?
                </>
              ) : (
                <>
                  "<MemberText text={deleting ?? ""} />" contains {deleting_count} file(s). What would you like to do?
                </>
              )}
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" disabled={working} onClick={() => setDeleting(null)}>
              Cancel
            </Button>
            {deleting_count === 0 ? (
              <Button onClick={() => deleting !== null && removeEmpty(deleting)}>Remove</Button>
            ) : (
              <>
                <Button variant="outline" disabled={working} onClick={() => deleting !== null && void empty(deleting, "move")}>
                  Move files to root
                </Button>
                <Button variant="destructive" disabled={working} onClick={() => deleting !== null && void empty(deleting, "delete")}>
                  Delete all files
                </Button>
              </>
            )}
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
