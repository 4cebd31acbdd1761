/**
 * The settings dialog of the browser: opened from the header's gear and with Mod+",". Its fields
 * and maintenance buttons live here with the dialog (`dialog`), which the browser renders.
 */
import { useMemo, type ReactNode } from "react";
import type { BrowserHandle } from "./handle";

export interface SettingsControl {
  /** Loads the saved configuration, then opens the dialog. */
  open_settings: () => Promise<void>;
}

export function useSettings(_browser: BrowserHandle): SettingsControl & { dialog: ReactNode } {
  const control = useMemo<SettingsControl>(
    () => ({
      open_settings: async () => console.warn("[varnholt] open_settings is not built yet"),
    }),
    [],
  );
  return { ...control, dialog: null };
}
