/** The file browser. A stand-in until the real browser replaces it. */
import { useState } from "react";
import { AboutDialog } from "../components/AboutDialog";
import { kProductName } from "../lib/app-info";

export interface FileBrowserProps {
  onDisconnected: () => void;
}

export default function FileBrowser(_: FileBrowserProps) {
  const [aboutOpen, setAboutOpen] = useState(false);
  return (
    <main data-screen="browser" className="flex min-h-screen flex-col">
      <header className="flex items-center gap-3 border-b px-4 py-3">
        <button
          type="button"
          aria-label="About Varnholt"
          data-tour="about"
          onClick={() => setAboutOpen(true)}
          className="flex size-8 items-center justify-center rounded-lg bg-primary text-sm font-bold text-primary-foreground"
        >
          {kProductName[0]}
        </button>
        <span className="font-semibold">{kProductName}</span>
      </header>
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
    </main>
  );
}
