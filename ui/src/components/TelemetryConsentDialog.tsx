/** The start-up question about crash reports; only one of its two buttons closes it. */
import { ShieldCheck } from "lucide-react";
import { useState } from "react";
import { setConsent } from "../lib/telemetry";
import { Button } from "./ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./ui/dialog";

export interface TelemetryConsentDialogProps {
  open: boolean;
  onDone: () => void;
}

export function TelemetryConsentDialog({ open, onDone }: TelemetryConsentDialogProps) {
  const [storing, setStoring] = useState(false);

  const choose = async (value: "on" | "off") => {
    setStoring(true);
    try {
      await setConsent(value);
    } catch {
      // Not stored: the next start asks again. Nothing is shown.
    }
    setStoring(false);
    onDone();
  };

  const ignore = (event: Event) => event.preventDefault();

  return (
    <Dialog open={open}>
      <DialogContent
        showCloseButton={false}
        onEscapeKeyDown={ignore}
        onPointerDownOutside={ignore}
        onInteractOutside={ignore}
        className="sm:max-w-md"
      >
        <DialogHeader className="items-center text-center sm:text-center">
          <div className="flex size-12 items-center justify-center rounded-full bg-primary/10 text-primary">
            <ShieldCheck className="size-6" />
          </div>
          <DialogTitle>Help fix bugs?</DialogTitle>
          <DialogDescription>
            Varnholt runs locally and never transmits your file contents. Optionally, send anonymous crash
            reports — stack traces and app version, no personal data, no file information — so we can fix bugs
            faster. You can change this anytime in Settings.
          </DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="ghost" disabled={storing} onClick={() => choose("off")}>
            No thanks
          </Button>
          <Button disabled={storing} onClick={() => choose("on")}>
            Yes, send reports
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
