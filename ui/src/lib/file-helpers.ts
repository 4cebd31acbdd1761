/** Turning the core's data into the words and figures the user reads. Pure functions only. */
import {
  File,
  FileArchive,
  FileAudio,
  FileCode,
  FileImage,
  FileSpreadsheet,
  FileText,
  FileVideo,
  type LucideIcon,
} from "lucide-react";
import { errorText, type FileInfo } from "./core-api";
import { kS3ErrorLead, readCoreText } from "./core-texts";

const kThrottled = "Storage provider is throttling requests — retry in a few seconds.";
const kNetwork = "Network error — check your internet connection.";
const kKeychain = "Could not read from the system keychain — unlock it and try again.";

/**
 * The toast text for a failed command's rejection value. Chosen by the core text's template
 * (core-texts.ts), never by words a name in it could hold: a throttling answer (HTTP 503), a name
 * that could not be resolved and a keychain failure get the page's advice; any other text is the
 * core's own, without a leading "S3 error: ".
 */
export function friendlyError(error: unknown): string {
  const text = errorText(error);
  const read = readCoreText(text);
  if (read.id === "http" && read.slots[0] === "503") return kThrottled;
  if (read.id === "dns") return kNetwork;
  if (read.id === "keychain") return kKeychain;
  return read.lead.startsWith(kS3ErrorLead) ? text.slice(kS3ErrorLead.length) : text;
}

export type SortKey = "name" | "size" | "date" | "status";

const kStatusRank: Record<string, number> = {
  LockedByYou: 0,
  LockedByOther: 1,
  LockedExpired: 2,
  Available: 3,
};

function uploadTime(file: FileInfo): number {
  const t = Date.parse(file.uploaded_at);
  return Number.isNaN(t) ? 0 : t;
}

// One collator for every comparison: localeCompare builds the locale's rules anew on each call,
// which a listing of thousands of names pays for on every refresh.
let collator: Intl.Collator | undefined;
const compareNames = (a: string, b: string) => (collator ??= new Intl.Collator()).compare(a, b);

const kCompare: Record<SortKey, (a: FileInfo, b: FileInfo) => number> = {
  name: (a, b) => compareNames(a.name, b.name),
  size: (a, b) => b.size - a.size,
  date: (a, b) => uploadTime(b) - uploadTime(a),
  status: (a, b) => (kStatusRank[a.status] ?? 4) - (kStatusRank[b.status] ?? 4),
};

/** A sorted copy; entries that compare equal keep the listing's order. */
export function sortFiles(files: readonly FileInfo[], key: SortKey): FileInfo[] {
  // Array.prototype.sort is stable.
  return [...files].sort(kCompare[key]);
}

/** The lock holder a lock refusal names ("File is locked by {} …"), or null when it names none. */
export function parseLockHolder(message: string): string | null {
  const read = readCoreText(message);
  if (read.id !== "race_lost" && read.id !== "locked_since") return null;
  const name = read.slots[0]!.trim();
  return name ? name : null;
}

const kUnits: [limit: number, divisor: number, unit: string][] = [
  [1024 ** 2, 1024, "KB"],
  [1024 ** 3, 1024 ** 2, "MB"],
];

/** A size with its unit: "0 B", "1.3 KB", "1024.0 KB", "2.0 GB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  // The unit is chosen before rounding, so a size just below the next unit reads 1024.0 KB.
  const [, divisor, unit] = kUnits.find(([limit]) => bytes < limit) ?? [0, 1024 ** 3, "GB"];
  return `${(bytes / divisor).toFixed(1)} ${unit}`;
}

export type FileKindName =
  | "spreadsheet"
  | "image"
  | "video"
  | "audio"
  | "archive"
  | "pdf"
  | "document"
  | "code"
  | "other";

export interface FileKind {
  kind: FileKindName;
  icon: LucideIcon;
  /** Classes of the small tinted square the icon sits in, for both themes. */
  tint: string;
}

const kKinds: [FileKindName, string[], LucideIcon, string][] = [
  ["spreadsheet", ["xlsx", "xls", "csv", "ods"], FileSpreadsheet, "bg-emerald-100 text-emerald-600 dark:bg-emerald-950 dark:text-emerald-400"],
  ["image", ["jpg", "jpeg", "png", "gif", "svg", "webp", "bmp", "tiff", "dicom", "heic"], FileImage, "bg-pink-100 text-pink-600 dark:bg-pink-950 dark:text-pink-400"],
  ["video", ["mp4", "mov", "avi", "mkv", "webm", "wmv"], FileVideo, "bg-purple-100 text-purple-600 dark:bg-purple-950 dark:text-purple-400"],
  ["audio", ["mp3", "wav", "flac", "aac", "ogg", "m4a"], FileAudio, "bg-orange-100 text-orange-600 dark:bg-orange-950 dark:text-orange-400"],
  ["archive", ["zip", "tar", "gz", "rar", "7z", "bz2"], FileArchive, "bg-amber-100 text-amber-600 dark:bg-amber-950 dark:text-amber-400"],
  ["pdf", ["pdf"], FileText, "bg-red-100 text-red-600 dark:bg-red-950 dark:text-red-400"],
  ["document", ["doc", "docx", "txt", "rtf", "md", "odt"], FileText, "bg-blue-100 text-blue-600 dark:bg-blue-950 dark:text-blue-400"],
  ["code", ["js", "ts", "py", "rs", "go", "java", "c", "cpp", "h", "jsx", "tsx", "json", "yaml", "yml", "xml", "html", "css"], FileCode, "bg-cyan-100 text-cyan-600 dark:bg-cyan-950 dark:text-cyan-400"],
];

const kOther: FileKind = {
  kind: "other",
  icon: File,
  tint: "bg-gray-100 text-gray-600 dark:bg-gray-800 dark:text-gray-400",
};

/** The kind of a file by its extension (a name without "." is its own extension). */
export function fileKind(name: string): FileKind {
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  const found = kKinds.find(([, extensions]) => extensions.includes(extension));
  return found ? { kind: found[0], icon: found[2], tint: found[3] } : kOther;
}

/** At most `max` UTF-16 code units of `text`, cut so that no surrogate pair is split. */
export function cutAtCodePoint(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  // A leading surrogate as the last unit kept: its pair would start past the cut.
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}
