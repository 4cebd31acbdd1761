/** The list of the browser's keyboard shortcuts (the browser carries them out). */
import { Button } from "./ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./ui/dialog";

export interface ShortcutsDialogProps {
  open: boolean;
  onClose: () => void;
}

const kShortcuts: [action: string, keys: string][] = [
  ["Focus search", "⌘K"],
  ["Refresh file list", "⌘R"],
  ["Upload file", "⌘U"],
  ["Open settings", "⌘,"],
  ["Show this help", "⌘?"],
  ["Move selection up / down", "↑ / ↓"],
  ["Jump to first / last", "Home / End"],
  ["Primary action on selected", "Enter"],
  ["Clear search / focus / close", "Esc"],
];

const kCap = "rounded border bg-muted px-1 font-mono text-[11px] text-foreground";

export function ShortcutsDialog({ open, onClose }: ShortcutsDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <DialogTitle>Keyboard shortcuts</DialogTitle>
          <DialogDescription>Press ⌘? at any time to open this list.</DialogDescription>
        </DialogHeader>
        <dl className="grid grid-cols-[1fr_auto] gap-x-6 gap-y-2 text-sm">
          {kShortcuts.map(([action, keys]) => (
            <div key={action} className="contents">
              <dt className="text-muted-foreground">{action}</dt>
              <dd className="font-mono text-xs">{keys}</dd>
            </div>
          ))}
        </dl>
        <p className="text-xs text-muted-foreground">
          On Windows / Linux, use <kbd className={kCap}>Ctrl</kbd> instead of <kbd className={kCap}>⌘</kbd>.
        </p>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
