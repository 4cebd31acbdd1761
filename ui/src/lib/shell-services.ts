/**
 * The shell's own services the page asks for: native file dialogs and the confirmation box,
 * writing a text file the user chose, desktop notices and the system browser. Every answer
 * arrives asynchronously; a refusal rejects with the shell's reason.
 */
import { invoke } from "./bridge";

/**
 * A yes/no question in the native confirmation box: true only for yes. `yes` names the button
 * that says yes, drawn as a destructive one, for a question whose yes loses something for good.
 */
export async function confirmBox(message: string, yes?: { destructive: string }): Promise<boolean> {
  const options = { title: "Varnholt", kind: "warning", ...(yes ? { okLabel: yes.destructive, destructive: true } : {}) };
  return (await invoke<boolean | null>("plugin:dialog|confirm", { message, options })) === true;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** The native open dialog: the chosen path (a list with `multiple`), or null when cancelled. */
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return (await invoke<string | string[] | null>("plugin:dialog|open", { options })) ?? null;
}

/** The native save dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: { defaultPath?: string; filters?: FileFilter[] }): Promise<string | null> {
  return (await invoke<string | null>("plugin:dialog|save", { options })) ?? null;
}

/** Replaces the file at `path` with `contents`; the shell writes only where a save dialog chose. */
export async function write_text_file(path: string, contents: string): Promise<void> {
  await invoke("plugin:fs|write_text_file", { path, contents });
}

export const notifications = {
  is_permission_granted: () => invoke<boolean>("plugin:notification|is_permission_granted"),
  request_permission: () => invoke<string>("plugin:notification|request_permission"),
  /** Shows a desktop notice; the body is plain text. */
  notify: async (title: string, body: string) => {
    await invoke("plugin:notification|notify", { options: { title, body } });
  },
};

/**
 * Tells the shell the page's resolved theme: it paints the window's background in it, and from
 * the first frame at the next start, before the page has loaded. Nothing is reported back.
 */
export function setWindowTheme(theme: "light" | "dark") {
  invoke("plugin:window|set_theme", { theme }).catch(() => {});
}

/** Opens a web address in the system browser. Rejects with the shell's reason. */
export function openUrl(url: string): Promise<unknown> {
  return invoke("plugin:shell|open", { path: url });
}
