/** The "Who's Editing" tab: every held file of the workspace, with its holder and the way out. */
import { useRelativeTime } from "../../components/RelativeTime";
import { Button } from "../../components/ui/button";
import type { FileInfo } from "../../lib/core-api";
import { cn } from "../../lib/cn";
import { memberInitial, MemberText } from "../../lib/member-text";

export interface WhosEditingProps {
  editors: FileInfo[];
  busyFileIds: ReadonlySet<string>;
  onCheckin: (fileId: string) => void;
  onForceUnlock: (fileId: string) => void;
}

function initial(file: FileInfo): string {
  if (file.status === "LockedByYou") return "Y";
  const name = file.locked_by?.trim() ?? "";
  return name === "" ? "?" : memberInitial(name);
}

/** " · since 5 minutes ago", moving on as time passes. */
function Since({ time }: { time: string }) {
  return <>{` · since ${useRelativeTime(time)}`}</>;
}

export function WhosEditing({ editors, busyFileIds, onCheckin, onForceUnlock }: WhosEditingProps) {
  if (editors.length === 0) {
    return <p className="py-10 text-center text-sm text-muted-foreground">Nobody is editing any files right now.</p>;
  }
  return (
    <ul className="flex flex-col gap-2">
      {editors.map((file) => {
        const mine = file.status === "LockedByYou";
        const editor = mine ? "You" : (file.locked_by ?? "Someone");
        const state = file.status === "LockedExpired" ? "Lock expired" : "Editing";
        return (
          <li key={file.file_id} data-editor-row={file.file_id} className="flex items-center gap-3 rounded-lg border bg-card px-3 py-2">
            <span
              aria-hidden
              className={cn(
                "flex size-8 shrink-0 items-center justify-center rounded-full text-sm font-semibold",
                mine ? "bg-green-600 text-white" : "bg-amber-400 text-amber-950",
              )}
            >
              {initial(file)}
            </span>
            <div className="flex min-w-0 flex-1 flex-col">
              <MemberText text={file.name} truncate className="text-sm font-medium" />
              <span className="truncate text-xs text-muted-foreground">
                <MemberText text={editor} /> · {state}
                {file.locked_at ? <Since time={file.locked_at} /> : ""}
              </span>
            </div>
            {mine ? (
              <Button size="sm" disabled={busyFileIds.has(file.file_id)} onClick={() => onCheckin(file.file_id)}>
                Save &amp; Release
              </Button>
            ) : (
              <Button size="sm" variant="outline" className="text-destructive" onClick={() => onForceUnlock(file.file_id)}>
                Break lock
              </Button>
            )}
          </li>
        );
      })}
    </ul>
  );
}
