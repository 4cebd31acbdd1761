/** The file browser's pure rules: what is shown, what a key does, what a name may be. */
import type { Theme } from "../../components/theme-provider";
import type { FileInfo, TrayItem } from "../../lib/core-api";
import { sortFiles, type SortKey } from "../../lib/file-helpers";
import { plainMemberText } from "../../lib/member-text";

/** The files of `folder` (exactly; "" is the root) that match the search, sorted by `key`. */
export function filesToDisplay(files: readonly FileInfo[], folder: string, query: string, key: SortKey): FileInfo[] {
  let shown = files.filter((f) => f.folder === folder);
  // The test uses the trimmed text, the match the text as typed, surrounding blanks included.
  if (query.trim() !== "") {
    const needle = query.toLowerCase();
    shown = shown.filter((f) => f.name.toLowerCase().includes(needle));
  }
  return sortFiles(shown, key);
}

/** Files held by anyone, the user included, in listing order (all folders). */
export function activeEditors(files: readonly FileInfo[]): FileInfo[] {
  return files.filter((f) => f.status === "LockedByYou" || f.status === "LockedByOther" || f.status === "LockedExpired");
}

export function filesIn(files: readonly FileInfo[], folder: string): FileInfo[] {
  return files.filter((f) => f.folder === folder);
}

/** The tray's list of active edits: the user's own checked-out files, in listing order. */
export function trayItems(files: readonly FileInfo[]): TrayItem[] {
  // Names go as stored: the shell cuts them to the menu's width and draws their hidden characters.
  return files.filter((f) => f.status === "LockedByYou").map((f) => ({ file_id: f.file_id, name: f.name }));
}

export type FolderNameCheck = { name: string } | { error: string } | { empty: true };

/**
 * The checks of a new folder's name, first failure wins. Besides the page's own rules it refuses
 * what the core refuses: DEL with the other control characters, and, since the folder becomes a
 * local directory (a backup writes one per folder), "." and names beginning "..".
 */
export function checkFolderName(text: string, folders: readonly string[]): FolderNameCheck {
  const name = text.trim();
  if (name === "") return { empty: true };
  if (name.includes("/") || name.includes("\\")) return { error: "Folder name cannot contain slashes" };
  if (name.length > 100) return { error: "Folder name is too long (max 100 characters)" };
  // DEL too: the core refuses it in a folder text as it does the other control characters.
  // eslint-disable-next-line no-control-regex -- control characters are what this test finds
  if (/[\u0000-\u001f\u007f]/.test(name)) return { error: "Folder name contains invalid characters" };
  if (name === "." || name.startsWith("..")) return { error: 'Folder name cannot be "." or begin with ".."' };
  if (folders.includes(name)) return { error: "Folder already exists" };
  return { name };
}

/** The folder list with `name` added, in UTF-16 code unit order. */
export function withFolder(folders: readonly string[], name: string): string[] {
  return [...folders, name].sort();
}

export function nextTheme(theme: Theme): Theme {
  if (theme === "light") return "dark";
  if (theme === "dark") return "system";
  return "light";
}

export function themeTitle(theme: Theme): string {
  if (theme === "system") return "Theme: follow system (click for light)";
  if (theme === "light") return "Theme: light (click for dark)";
  return "Theme: dark (click for system)";
}

export function staleLockToast(count: number): string {
  return `Released ${count} stale lock${count === 1 ? "" : "s"} (more than 30 days old).`;
}

export function disconnectQuestion(count: number): string {
  return `You have ${count} file(s) checked out. Their locks will remain until they expire. Disconnect anyway?`;
}

/**
 * The question before a modified working copy is thrown away. The native box draws plain text:
 * the name goes with its hidden characters as markers, isolated from the words around it.
 */
export function discardQuestion(name: string): string {
  return `Discard your changes to \u2068${plainMemberText(name)}\u2069? This cannot be undone.`;
}

/** The focus after an arrow, Home or End key over a list of `count` rows (count > 0). */
export function movedFocus(key: "ArrowDown" | "ArrowUp" | "Home" | "End", focused: number | null, count: number): number {
  const last = count - 1;
  if (key === "Home") return 0;
  if (key === "End") return last;
  if (focused === null) return key === "ArrowDown" ? 0 : last;
  return key === "ArrowDown" ? Math.min(focused + 1, last) : Math.max(focused - 1, 0);
}

/** The focus once the list has `count` rows: held at the last row, none for an empty list. */
export function keptFocus(focused: number | null, count: number): number | null {
  if (focused === null || focused < count) return focused;
  return count > 0 ? count - 1 : null;
}

/** The search field's placeholder, with the platform's key. */
export function searchPlaceholder(user_agent: string): string {
  return `Search files... (${user_agent.includes("Mac") ? "⌘" : "Ctrl+"}K)`;
}
