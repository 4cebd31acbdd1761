/** The toast of a failed command. */
import { toast } from "sonner";
import { friendlyError } from "../lib/file-helpers";
import { instructs, memberMessage } from "../lib/member-text";

/**
 * An error toast with the friendly text of a rejection. A text that tells the user what to do
 * (or one the caller asks to keep, `whole`) is shown to its end and stays until closed: gone
 * after a few seconds, or cut after three lines, it would leave the user with half an instruction.
 */
export function errorToast(error: unknown, { whole = false } = {}) {
  const text = friendlyError(error);
  const stays = whole || instructs(text);
  toast.error(memberMessage(text, { whole: stays }), stays ? { duration: Infinity, closeButton: true } : undefined);
}
