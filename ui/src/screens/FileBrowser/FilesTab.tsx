/** The "Files" tab: spinner, empty state, or the search bar with its sort menu over the list. */
import { ArrowUpDown, FolderOpen, LoaderCircle, Search, Upload, UserPlus } from "lucide-react";
import type { ReactNode, Ref } from "react";
import type { FileRowActions } from "../../components/FileRow";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "../../components/ui/menu";
import { VirtualFileList } from "../../components/VirtualFileList";
import type { FileInfo } from "../../lib/core-api";
import type { SortKey } from "../../lib/file-helpers";
import { MemberText } from "../../lib/member-text";
import { searchPlaceholder } from "./logic";

export interface FilesTabProps {
  /** The workspace's key data is gone (the browser's banner says so): no rows, no empty state. */
  keyDataGone: boolean;
  isFirstLoad: boolean;
  /** Every file of the listing, all folders. */
  allFiles: FileInfo[];
  /** The visible list: the current folder, searched and sorted. */
  displayFiles: FileInfo[];
  folderFileCount: number;
  currentFolder: string;
  searchQuery: string;
  onSearch: (query: string) => void;
  searchRef: Ref<HTMLInputElement>;
  sortKey: SortKey;
  onSort: (key: SortKey) => void;
  busyFileIds: ReadonlySet<string>;
  modifiedFileIds: ReadonlySet<string>;
  focusedIndex: number | null;
  rowActions: FileRowActions;
  onUploadFile: () => void;
  onUploadFolder: () => void;
  onInvite: () => void;
}

const kSortItems: [SortKey, string][] = [
  ["name", "Name"],
  ["date", "Date"],
  ["size", "Size"],
  ["status", "Status"],
];

function EmptyState(props: Omit<FilesTabProps, "searchRef">) {
  const nothing_at_all = props.allFiles.length === 0;
  const [title, text]: [ReactNode, ReactNode] =
    props.currentFolder !== ""
      ? [
          <>
            "<MemberText text={props.currentFolder} truncate />" is empty
          </>,
          <>
            Drag files here or click Upload to add files to "<MemberText text={props.currentFolder} truncate />".
          </>,
        ]
      : nothing_at_all
        ? [
            "Welcome to your vault",
            "Drag a folder or a flash drive onto this window to upload everything at once. Files are encrypted on this machine before leaving it. Re-uploading the same source is a safe no-op — duplicates are detected by content.",
          ]
        : ["Your vault is empty", "Upload files to start collaborating securely. Everything is encrypted before it leaves your machine."];
  return (
    <div className="flex flex-col items-center gap-3 px-6 py-16 text-center">
      <FolderOpen className="size-10 text-muted-foreground" aria-hidden />
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="max-w-md text-sm text-muted-foreground">{text}</p>
      <div className="flex flex-wrap justify-center gap-2">
        <Button size="sm" onClick={props.onUploadFile}>
          <Upload />
          Upload File
        </Button>
        <Button size="sm" variant="outline" onClick={props.onUploadFolder}>
          Upload Folder
        </Button>
        {nothing_at_all && (
          <Button size="sm" variant="outline" onClick={props.onInvite}>
            <UserPlus />
            Invite a teammate
          </Button>
        )}
      </div>
      {nothing_at_all && (
        <p className="max-w-md text-xs text-muted-foreground">
          Tip: drop a folder. Varnholt walks it recursively, encrypts every file, and reports per-file outcomes — no
          duplicates, no surprises.
        </p>
      )}
    </div>
  );
}

export function FilesTab({ searchRef, ...props }: FilesTabProps) {
  if (props.keyDataGone) return null;
  if (props.isFirstLoad) {
    return (
      <div className="flex justify-center py-16" role="status" aria-label="Loading files">
        <LoaderCircle className="size-6 animate-spin text-muted-foreground" />
      </div>
    );
  }
  // A query of blanks counts as a search here: it shows the bar instead of the empty state.
  if (props.folderFileCount === 0 && props.searchQuery === "") return <EmptyState {...props} />;
  const highlight = props.searchQuery.trim();
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <div data-tour="search" className="relative flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden />
          <Input
            ref={searchRef}
            type="search"
            aria-label="Search files"
            className="pl-8"
            placeholder={searchPlaceholder(navigator.userAgent)}
            value={props.searchQuery}
            onChange={(e) => props.onSearch(e.target.value)}
          />
        </div>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="outline" size="sm">
              <ArrowUpDown />
              Sort
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            {kSortItems.map(([key, label]) => (
              <DropdownMenuItem key={key} onSelect={() => props.onSort(key)}>
                {label}
                {props.sortKey === key && " •"}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
      {props.displayFiles.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">No files match "{props.searchQuery}"</p>
      ) : (
        <VirtualFileList
          files={props.displayFiles}
          busyFileIds={props.busyFileIds}
          modifiedFileIds={props.modifiedFileIds}
          actions={props.rowActions}
          searchQuery={highlight === "" ? undefined : highlight}
          focusedIndex={props.focusedIndex}
        />
      )}
    </div>
  );
}
