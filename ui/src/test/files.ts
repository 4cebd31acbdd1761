/** Listing entries for page tests, in the core's reply shape. */
import type { FileInfo } from "../lib/core-api";

let next = 0;

/** One `list_files` entry; ids are 12 hex digits, fresh for each call unless given. */
export function aFile(fields: Partial<FileInfo> = {}): FileInfo {
  const id = (next++).toString(16).padStart(12, "0");
  const base: FileInfo = {
    file_id: id,
    name: `file-${id}.txt`,
    folder: "",
    size: 1024,
    uploaded_by: "Bob",
    uploaded_at: "2024-06-01T10:00:00+00:00",
    version: 1,
    status: "Available",
  };
  const file = { ...base, ...fields };
  if (file.status === "LockedByOther" && !("locked_by" in fields)) file.locked_by = "Bob";
  return file;
}

/** `count` files in the root, named file-00000.txt and onwards. */
export function manyFiles(count: number): FileInfo[] {
  return Array.from({ length: count }, (_, i) => aFile({ name: `file-${String(i).padStart(5, "0")}.txt` }));
}
