import { kAppVersion, kProductName } from "../lib/app-info";
import { Button } from "./ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./ui/dialog";

export interface AboutDialogProps {
  open: boolean;
  onClose: () => void;
}

const kFacts: [label: string, value: string][] = [
  ["Encryption:", "XChaCha20-Poly1305 + Argon2id"],
  ["Storage:", "S3-compatible (BYOB)"],
  ["Architecture:", "Local-first, no central server"],
];

export function AboutDialog({ open, onClose }: AboutDialogProps) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="sm:max-w-md">
        <DialogHeader>
          <div className="flex items-center gap-3">
            <div className="flex size-10 items-center justify-center rounded-lg bg-primary text-lg font-bold text-primary-foreground">
              {kProductName[0]}
            </div>
            <div className="flex flex-col gap-1 text-left">
              <DialogTitle>{kProductName}</DialogTitle>
              <p className="text-xs text-muted-foreground">Version {kAppVersion}</p>
            </div>
          </div>
        </DialogHeader>
        <DialogDescription>
          Encrypted file collaboration for teams handling sensitive data. Local-first, zero-trust, powered by your
          own S3-compatible storage.
        </DialogDescription>
        <div className="flex flex-col gap-1 rounded-md bg-muted p-3 text-xs text-muted-foreground">
          {kFacts.map(([label, value]) => (
            <p key={label}>
              <span className="font-medium text-foreground">{label}</span> {value}
            </p>
          ))}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
