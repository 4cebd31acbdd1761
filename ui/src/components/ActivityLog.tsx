/** The lock history of one file as a list of events, in the order given. */
import type { LockHistoryEntry } from "../lib/core-api";
import { formatDatetime } from "../lib/intl-time";
import { MemberText } from "../lib/member-text";
import { Badge, type BadgeVariant } from "./ui/badge";

export interface ActivityLogProps {
  entries: LockHistoryEntry[];
  /** Shown after "on "; the entry's file id when not given. */
  fileName?: string;
}

const kActivity: Record<LockHistoryEntry["action"], [label: string, look: BadgeVariant]> = {
  locked: ["Started editing", "default"],
  unlocked: ["Released", "outline"],
  force_unlocked: ["Lock broken", "destructive"],
};

export function ActivityLog({ entries, fileName }: ActivityLogProps) {
  return (
    <ul className="flex flex-col gap-2" aria-label="Activity">
      {entries.map((entry, i) => {
        const [label, look] = kActivity[entry.action] ?? [entry.action, "outline"];
        return (
          <li key={i} data-activity={entry.action} className="flex items-start gap-3 rounded-md border p-3">
            <Badge variant={look}>{label}</Badge>
            <div className="flex min-w-0 flex-col gap-0.5">
              <p className="text-sm break-words">
                <span className="font-medium">
                  <MemberText text={entry.by} />
                </span>{" "}
                <span className="text-muted-foreground">
                  on <MemberText text={fileName ?? entry.file_id} />
                </span>
              </p>
              <p className="text-xs text-muted-foreground">{formatDatetime(entry.at) || entry.at}</p>
              {entry.reason && <p className="text-xs break-words text-muted-foreground italic">Reason: <MemberText text={entry.reason} /></p>}
            </div>
          </li>
        );
      })}
    </ul>
  );
}
