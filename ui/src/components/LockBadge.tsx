/** A row's lock state, and "Modified" when the user's working copy differs from its version. */
import type { FileStatusName } from "../lib/core-api";
import { cn } from "../lib/cn";
import { memberInitial, MemberText } from "../lib/member-text";
import { Badge } from "./ui/badge";

export interface LockBadgeProps {
  status: FileStatusName;
  lockedBy?: string | null;
  isModified?: boolean;
}

function StatusBadge({ status, lockedBy }: { status: FileStatusName; lockedBy?: string | null }) {
  switch (status) {
    case "LockedByYou":
      return (
        <Badge>
          <span aria-hidden className="size-1.5 rounded-full bg-green-500" />
          You are editing
        </Badge>
      );
    case "LockedByOther":
      return (
        // Never shrunk by the file name beside it (the name gives way first); only a badge wider
        // than most of the line cuts the holder, so that the name always keeps some room.
        <Badge variant="destructive" className="min-w-0 max-w-[70%] justify-start">
          <span
            aria-hidden
            className="flex size-4 shrink-0 items-center justify-center rounded-full bg-amber-400 text-[10px] font-bold text-amber-950"
          >
            {lockedBy ? memberInitial(lockedBy) : "S"}
          </span>
          {/* No gap between the words and the name: the space before it is the only one. */}
          <span className="flex min-w-0 whitespace-pre">
            <span className="shrink-0">Being edited by </span>
            <MemberText text={lockedBy ?? "someone"} truncate />
          </span>
        </Badge>
      );
    case "LockedExpired":
      return (
        <Badge variant="secondary" className="min-w-0 max-w-[70%] justify-start gap-0 whitespace-pre">
          {lockedBy ? (
            <>
              <span className="shrink-0">Lock expired (</span>
              <MemberText text={lockedBy} truncate />
              <span className="shrink-0">)</span>
            </>
          ) : (
            "Lock expired"
          )}
        </Badge>
      );
    default:
      return <Badge variant="outline">Available</Badge>;
  }
}

export function LockBadge({ status, lockedBy, isModified = false }: LockBadgeProps) {
  return (
    <>
      <StatusBadge status={status} lockedBy={lockedBy} />
      {isModified && (
        <Badge variant="outline" className={cn("border-amber-500 text-amber-700 dark:text-amber-400")}>
          Modified
        </Badge>
      )}
    </>
  );
}
