/** The shell's native dialogs, each answer arriving asynchronously, and its opener. */
import { invoke } from "../bridge";

/** A yes/no question in the native confirmation box: true only for yes. */
export async function confirm_box(message: string): Promise<boolean> {
  return (await invoke<boolean | null>("plugin:dialog|confirm", { message, options: { title: "Varnholt", kind: "warning" } })) === true;
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** The native open dialog: the chosen path (a list with `multiple`), or null when cancelled. */
export async function open_dialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return (await invoke<string | string[] | null>("plugin:dialog|open", { options })) ?? null;
}

/** Opens a web address in the system browser, through the shell's opener. */
export function open_url(url: string): Promise<unknown> {
  return invoke("plugin:shell|open", { path: url });
}
