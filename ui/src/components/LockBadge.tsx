/** A row's lock state, and "Modified" when the user's working copy differs from its version. */
import type { FileStatusName } from "../lib/core-api";
import { cn } from "../lib/cn";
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
        <Badge variant="destructive">
          <span
            aria-hidden
            className="flex size-4 items-center justify-center rounded-full bg-amber-400 text-[10px] font-bold text-amber-950"
          >
            {lockedBy ? lockedBy.charAt(0).toUpperCase() : "S"}
          </span>
          Being edited by {lockedBy ?? "someone"}
        </Badge>
      );
    case "LockedExpired":
      return <Badge variant="secondary">Lock expired{lockedBy ? ` (${lockedBy})` : ""}</Badge>;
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
