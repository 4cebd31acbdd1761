/**
 * One file of the list: type tile, name with the search match marked, lock badge, details, the
 * primary button of its state and an actions menu that right-clicking the row also opens.
 * It calls no command: every choice leaves through `FileRowActions`.
 */
import { ArrowRight, LoaderCircle, MoreHorizontal } from "lucide-react";
import {
  memo,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentProps,
  type ComponentType,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import type { FileInfo, LockTypeName } from "../lib/core-api";
import { fileKind, formatSize } from "../lib/file-helpers";
import { rememberOpener, rowActionsButton } from "../lib/focus-return";
import { memberTextNodes, MemberText } from "../lib/member-text";
import { LockBadge } from "./LockBadge";
import { RelativeTime } from "./RelativeTime";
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

function menuItems(fileId: string, entries: MenuEntry[], { Item, Separator }: MenuParts) {
  const run = (entry: { run: () => void }) => {
    // A dialog an entry opens gives the focus back to the row's Actions button, not to the
    // entry, which is gone by then.
    rememberOpener(rowActionsButton(fileId));
    entry.run();
  };
  return entries.map((entry, i) =>
    entry.separator ? (
      <Separator key={i} />
    ) : (
      <Item key={i} destructive={entry.destructive} onSelect={() => run(entry)}>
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
      <mark className="rounded-sm bg-yellow-200 text-inherit dark:bg-yellow-800">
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

// How the user first asked for a row's menus: the drop-down, or the right-click menu at a point.
type MenuRequest = { kind: "dropdown" } | { kind: "context"; x: number; y: number };

// Keys that open the drop-down from its button, as the menu's own trigger takes them.
const kOpeningKeys = new Set(["Enter", " ", "ArrowDown"]);

/**
 * A row's two menus are made only once the user first opens one of them: most rows never are,
 * and a pair of menus made for every row drawn took a quarter of each frame of a list scrolled fast,
 * and their garbage some 45 MiB of the page's memory. The first request mounts them, and the menu
 * asked for opens at once (the right-click one at the point of the click).
 */
export const FileRow = memo(function FileRow({ file, actions, isBusy = false, isModified = false, searchQuery }: FileRowProps) {
  const [request, setRequest] = useState<MenuRequest | null>(null);
  const [dropdownOpen, setDropdownOpen] = useState(false);
  // The menu tells keyboard from pointer by the keys it has seen, and the key that made it came
  // before it: that one opening focuses the first entry itself, as a keyboard opening does.
  const openedByKey = useRef(false);
  const row = useRef<HTMLDivElement>(null);
  const { icon: Icon, tint } = fileKind(file.name);
  const details = [formatSize(file.size), `v${file.version}`];

  // The right-click that mounted the menus is handed to the right-click menu now in place.
  const contextAt = request?.kind === "context" ? request : null;
  useLayoutEffect(() => {
    if (!contextAt || !row.current) return;
    row.current.dispatchEvent(
      new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: contextAt.x, clientY: contextAt.y }),
    );
  }, [contextAt]);

  const mounted = request !== null;
  const entries = mounted ? rowMenuEntries(file, actions) : [];
  const openDropdown = () => {
    setRequest({ kind: "dropdown" });
    setDropdownOpen(true);
  };
  const early = mounted
    ? {}
    : {
        onContextMenu: (event: MouseEvent) => {
          event.preventDefault();
          setRequest({ kind: "context", x: event.clientX, y: event.clientY });
        },
      };
  const earlyButton = mounted
    ? {}
    : {
        onPointerDown: (event: PointerEvent) => {
          if (event.button !== 0 || event.ctrlKey) return;
          event.preventDefault();
          openDropdown();
        },
        onKeyDown: (event: KeyboardEvent) => {
          if (!kOpeningKeys.has(event.key)) return;
          event.preventDefault();
          openedByKey.current = true;
          openDropdown();
        },
      };

  const content = (
    <div
      ref={row}
      data-file-row={file.file_id}
      className="flex h-full items-center gap-3 rounded-lg border bg-card px-3 transition-colors hover:bg-secondary/50"
      {...early}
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
          {/* The name alone is isolated: a name in right-to-left letters cannot take "by" into its run. */}
          <span className="flex min-w-0 whitespace-pre">
            <span className="shrink-0">by </span>
            <MemberText text={file.uploaded_by} truncate />
          </span>
          {file.uploaded_at !== "" && <RelativeTime time={file.uploaded_at} />}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-1">
        <PrimaryButton file={file} actions={actions} isBusy={isBusy} />
        {mounted ? (
          <DropdownMenu open={dropdownOpen} onOpenChange={setDropdownOpen}>
            <DropdownMenuTrigger asChild>
              <MoreButton isBusy={isBusy} />
            </DropdownMenuTrigger>
            <DropdownMenuContent
              align="end"
              onFocus={(event) => {
                // The menu, just opened, takes the focus itself first.
                if (!openedByKey.current || event.target !== event.currentTarget) return;
                openedByKey.current = false;
                event.currentTarget.querySelector<HTMLElement>('[role="menuitem"]')?.focus({ preventScroll: true });
              }}
            >
              {menuItems(file.file_id, entries, { Item: DropdownMenuItem, Separator: DropdownMenuSeparator })}
            </DropdownMenuContent>
          </DropdownMenu>
        ) : (
          <MoreButton isBusy={isBusy} {...earlyButton} />
        )}
      </div>
    </div>
  );
  if (!mounted) return content;
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>{content}</ContextMenuTrigger>
      <ContextMenuContent>{menuItems(file.file_id, entries, { Item: ContextMenuItem, Separator: ContextMenuSeparator })}</ContextMenuContent>
    </ContextMenu>
  );
});

function MoreButton({ isBusy, ...props }: { isBusy: boolean } & ComponentProps<typeof Button>) {
  return (
    <Button variant="ghost" size="icon" className="size-8" disabled={isBusy} aria-label="Actions" title="More actions (or right-click row)" {...props}>
      <MoreHorizontal />
    </Button>
  );
}
