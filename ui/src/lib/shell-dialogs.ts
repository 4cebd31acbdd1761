/** The shell's native dialogs; each answer arrives asynchronously. */
import { invoke } from "../bridge";

/** A yes/no question in the native confirmation box: true only for yes. */
export async function confirm_box(message: string): Promise<boolean> {
  return (await invoke<boolean | null>("plugin:dialog|confirm", { message, options: { title: "Varnholt", kind: "warning" } })) === true;
}
