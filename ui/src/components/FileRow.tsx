/**
 * One file of the list: type tile, name with the search match marked, lock badge, details, the
 * primary button of its state and an actions menu that right-clicking the row also opens.
 * It calls no command: every choice leaves through `FileRowActions`.
 */
import { ArrowRight, LoaderCircle, MoreHorizontal } from "lucide-react";
import { memo, type ComponentType, type ReactNode } from "react";
import type { FileInfo, LockTypeName } from "../lib/core-api";
import { fileKind, formatSize } from "../lib/file-helpers";
import { formatDatetime, formatRelativeTime } from "../lib/intl-time";
import { memberTextNodes, MemberText } from "../lib/member-text";
import { LockBadge } from "./LockBadge";
import { Button } from "./ui/button";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "./ui/menu";

export interface FileRowActions {
  onCheckout: (fileId: string, lockType: LockTypeName) => void;
  onCheckin: (fileId: string) => void;
  onCancelCheckout: (fileId: string) => void;
  onForceUnlock: (fileId: string) => void;
  onDownloadCopy: (fileId: string) => void;
  onMove: (fileId: string) => void;
  onDelete: (fileId: string) => void;
  onShowHistory: (fileId: string) => void;
}

export interface FileRowProps {
  file: FileInfo;
  actions: FileRowActions;
  isBusy?: boolean;
  isModified?: boolean;
  searchQuery?: string;
}

export type MenuEntry =
  | { separator: true }
  | { label: string; run: () => void; destructive?: boolean; icon?: ReactNode; separator?: false };

/** The entries of a row's menus, top to bottom: the same for the drop-down and the right-click menu. */
export function rowMenuEntries(file: FileInfo, actions: FileRowActions): MenuEntry[] {
  const id = file.file_id;
  const first: MenuEntry =
    file.status === "Available"
      ? { label: "Edit (keep locked)", run: () => actions.onCheckout(id, "indefinite") }
      : file.status === "LockedByYou"
        ? { label: "Discard & Release", run: () => actions.onCancelCheckout(id) }
        : { label: "Break lock", run: () => actions.onForceUnlock(id), destructive: true };
  return [
    first,
    { separator: true },
    { label: "View (read-only)", run: () => actions.onDownloadCopy(id) },
    { label: "History", run: () => actions.onShowHistory(id) },
    { label: "Move to...", run: () => actions.onMove(id), icon: <ArrowRight className="ml-auto" /> },
    { separator: true },
    { label: "Delete", run: () => actions.onDelete(id), destructive: true },
  ];
}

interface MenuParts {
  Item: ComponentType<{ destructive?: boolean; onSelect?: () => void; children?: ReactNode }>;
  Separator: ComponentType;
}

function menuItems(entries: MenuEntry[], { Item, Separator }: MenuParts) {
  return entries.map((entry, i) =>
    entry.separator ? (
      <Separator key={i} />
    ) : (
      <Item key={i} destructive={entry.destructive} onSelect={entry.run}>
        {entry.label}
        {entry.icon}
      </Item>
    ),
  );
}

/** The name in three parts around the first occurrence of the query, or plain. */
export function MarkedName({ name, query }: { name: string; query?: string }) {
  const at = query ? name.toLowerCase().indexOf(query.toLowerCase()) : -1;
  if (!query || at < 0) return <>{memberTextNodes(name)}</>;
  return (
    <>
      {memberTextNodes(name.slice(0, at))}
      <mark className="rounded-sm bg-yellow-200 text-inherit dark:bg-yellow-700">
        {memberTextNodes(name.slice(at, at + query.length))}
      </mark>
      {memberTextNodes(name.slice(at + query.length))}
    </>
  );
}

function PrimaryButton({ file, actions, isBusy }: { file: FileInfo; actions: FileRowActions; isBusy: boolean }) {
  const label = file.status === "Available" ? "Edit" : file.status === "LockedByYou" ? "Save & Release" : null;
  if (!label) return null;
  const run = () =>
    file.status === "Available" ? actions.onCheckout(file.file_id, "timed") : actions.onCheckin(file.file_id);
  return (
    <Button
      size="sm"
      variant={file.status === "Available" ? "outline" : "default"}
      disabled={isBusy}
      aria-label={isBusy ? label : undefined}
      onClick={run}
    >
      {isBusy ? <LoaderCircle className="animate-spin" /> : label}
    </Button>
  );
}

export const FileRow = memo(function FileRow({ file, actions, isBusy = false, isModified = false, searchQuery }: FileRowProps) {
  const { icon: Icon, tint } = fileKind(file.name);
  const entries = rowMenuEntries(file, actions);
  const details = [formatSize(file.size), `v${file.version}`];
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <div
          data-file-row={file.file_id}
          className="flex h-full items-center gap-3 rounded-lg border bg-card px-3 transition-colors hover:bg-secondary/50"
        >
          <div className={`flex size-7 shrink-0 items-center justify-center rounded-md ${tint}`}>
            <Icon className="size-4" aria-hidden />
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <div className="flex min-w-0 items-center gap-2">
              <MemberText text={file.name} truncate className="text-sm font-medium">
                <MarkedName name={file.name} query={searchQuery} />
              </MemberText>
              <LockBadge status={file.status} lockedBy={file.locked_by} isModified={isModified} />
            </div>
            <div className="flex min-w-0 items-center gap-2 truncate text-xs text-muted-foreground">
              {details.map((d, i) => (
                <span key={i}>{d}</span>
              ))}
              <MemberText text={`by ${file.uploaded_by}`} truncate />
              {file.uploaded_at !== "" && <span title={formatDatetime(file.uploaded_at)}>{formatRelativeTime(file.uploaded_at)}</span>}
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-1">
            <PrimaryButton file={file} actions={actions} isBusy={isBusy} />
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="ghost" size="icon" className="size-8" disabled={isBusy} aria-label="Actions" title="More actions (or right-click row)">
                  <MoreHorizontal />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end">
                {menuItems(entries, { Item: DropdownMenuItem, Separator: DropdownMenuSeparator })}
              </DropdownMenuContent>
            </DropdownMenu>
          </div>
        </div>
      </ContextMenuTrigger>
      <ContextMenuContent>{menuItems(entries, { Item: ContextMenuItem, Separator: ContextMenuSeparator })}</ContextMenuContent>
    </ContextMenu>
  );
});
