/**
 * The audit log: every lock event of every file of the workspace as one CSV text. UTF-8 without a
 * byte-order mark, every line (the last too) ended by one line feed, every field quoted. Files
 * come in listing order and each file's entries in stored order; files whose history could not
 * be read are named in warning rows at the end, which are ordinary nine-field rows.
 */
import type { FileInfo, LockHistoryEntry } from "./core-api";

export const kAuditColumns = [
  "file_id",
  "file_name",
  "folder",
  "action",
  "by",
  "at",
  "lock_type",
  "expires_at",
  "reason",
] as const;

/** History reads in flight at once. */
export const kHistoryReadsAtOnce = 8;

// A spreadsheet program reads a field beginning with one of these as a formula; names and
// reasons come from other members of the workspace.
const kFormulaStart = /^[=+\-@\t\r]/;

/** The text as one quoted CSV field, never read as a formula. */
export function csvEscape(field: string): string {
  const safe = kFormulaStart.test(field) ? `'${field}` : field;
  return `"${safe.replaceAll('"', '""')}"`;
}

function row(fields: readonly string[]): string {
  return fields.map(csvEscape).join(",");
}

function warningRow(text: string): string {
  return `${csvEscape("__warning__")},${csvEscape(text)},,,,,,,`;
}

function entryRow(file: FileInfo, entry: LockHistoryEntry): string {
  return row([
    file.file_id,
    file.name,
    file.folder,
    entry.action,
    entry.by,
    entry.at,
    entry.lock_type ?? "",
    entry.expires_at ?? "",
    entry.reason ?? "",
  ]);
}

/** The suggested file name: today's date in UTC, e.g. varnholt-audit-2026-03-01.csv. */
export function auditFileName(now_ms: number): string {
  return `varnholt-audit-${new Date(now_ms).toISOString().slice(0, 10)}.csv`;
}

/**
 * Reads the history of every listed file, at most 8 at a time, and builds the log.
 * `onProgress(done, total)` follows every file, read or failed. Never rejects for a failed read:
 * that file is named in the warning rows instead.
 */
export async function auditCsv(
  files: readonly FileInfo[],
  readHistory: (fileId: string) => Promise<LockHistoryEntry[]>,
  onProgress: (done: number, total: number) => void = () => {},
): Promise<string> {
  // Each file's rows go to its position, so completion order never changes the data rows.
  const slots: string[][] = files.map(() => []);
  const failed: string[] = [];
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < files.length) {
      const index = next++;
      const file = files[index]!;
      try {
        const entries = await readHistory(file.file_id);
        slots[index] = entries.map((entry) => entryRow(file, entry));
      } catch {
        failed.push(`${file.name} (${file.file_id})`);
      }
      done += 1;
      onProgress(done, files.length);
    }
  };
  await Promise.all(Array.from({ length: Math.min(kHistoryReadsAtOnce, files.length) }, worker));

  const lines = [row(kAuditColumns), ...slots.flat()];
  if (failed.length > 0) {
    lines.push(warningRow(`${failed.length} file${failed.length === 1 ? "" : "s"} omitted due to errors`));
    for (const name of failed) lines.push(warningRow(name));
  }
  return lines.map((line) => `${line}\n`).join("");
}
