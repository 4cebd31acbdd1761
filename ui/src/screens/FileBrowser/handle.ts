/**
 * What the browser hands the modules that act on the workspace (actions.tsx, settings.tsx).
 * Every getter reads the browser's state as it is at the moment of the call, so an action that
 * awaits a command still sees the current listing, folder and unmounted flag afterwards.
 */
import type { FileInfo } from "../../lib/core-api";

export interface BrowserHandle {
  /** Lists files and folders anew; never fails (it reports failures itself). */
  refresh: () => Promise<void>;
  /** The last listing on screen, in the core's order. */
  files: () => FileInfo[];
  folders: () => string[];
  /** The folder shown; "" is the root. */
  currentFolder: () => string;
  /** The user's working copy of the file differs from the version checked out, as last listed. */
  isModified: (fileId: string) => boolean;
  /** True from the moment the browser closes: work still in flight stops touching the page. */
  unmounted: () => boolean;
  /** Takes a file into the busy set; false (and nothing changes) when it is busy already. */
  addBusy: (fileId: string) => boolean;
  removeBusy: (fileId: string) => void;
  /** Runs a batch upload command as one of the browser's own batches (see batches.ts). */
  runBatch: <T>(call: () => Promise<T>) => Promise<T>;
}
