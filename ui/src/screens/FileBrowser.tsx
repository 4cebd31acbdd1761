/** The file browser. A stand-in until the real browser replaces it. */
export interface FileBrowserProps {
  onDisconnected: () => void;
}

export default function FileBrowser(_: FileBrowserProps) {
  return (
    <main data-screen="browser" className="flex min-h-screen flex-col">
      <header className="flex items-center justify-between border-b px-4 py-3">
        <span className="font-semibold">Varnholt</span>
      </header>
    </main>
  );
}
