/** The update card at the bottom right: offer, download progress, restart, or the failure. */
import { CircleAlert, Download, RefreshCw, X } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { clock } from "../lib/clock";
import { errorText } from "../lib/core-api";
import { download_and_install, relaunchApp, snooze, type Update } from "../lib/updater";
import { Button } from "./ui/button";
import { Progress } from "./ui/progress";
import { setCornerCard } from "./ui/sonner";

type Phase =
  | { kind: "available" }
  | { kind: "downloading"; fraction: number }
  | { kind: "ready" }
  | { kind: "error"; message: string };

export interface UpdateToastProps {
  update: Update;
  onDismiss: () => void;
}

export function UpdateToast({ update, onDismiss }: UpdateToastProps) {
  const [phase, setPhase] = useState<Phase>({ kind: "available" });
  const card = useRef<HTMLDivElement>(null);

  // Standing in the corner (a wide window), the card takes it: toasts stack above it instead of
  // over "Install now" and "Later". In the page's flow it takes nothing there.
  useLayoutEffect(() => {
    const element = card.current;
    if (!element) return;
    const measure = () => setCornerCard(getComputedStyle(element).position === "fixed" ? element.offsetHeight : null);
    measure();
    const resized = new ResizeObserver(measure);
    resized.observe(element);
    window.addEventListener("resize", measure);
    return () => {
      resized.disconnect();
      window.removeEventListener("resize", measure);
      setCornerCard(null);
    };
  }, []);

  const later = () => {
    snooze(clock.now());
    onDismiss();
  };

  const install = async () => {
    setPhase({ kind: "downloading", fraction: 0 });
    try {
      await download_and_install(update, (fraction) => setPhase({ kind: "downloading", fraction }));
      setPhase({ kind: "ready" });
    } catch (error) {
      setPhase({ kind: "error", message: errorText(error) });
    }
  };

  // A failed restart request shows nothing: the card stays at "Restart to apply".
  const restart = () => relaunchApp().catch(() => {});

  const percent = phase.kind === "downloading" ? Math.min(100, Math.round(phase.fraction * 100)) : 0;

  return (
    <div
      ref={card}
      role="region"
      aria-label="Update available"
      data-update-card
      // Beside the set-up screen's column at the bottom right only where both fit side by side;
      // in a narrower window it would cover the column's buttons ("Continue" at 800 x 600), so
      // there it stands above the screen instead, in the page's flow.
      className="relative z-50 mx-auto mt-4 w-80 max-w-[calc(100%-2rem)] rounded-lg border bg-card p-4 text-card-foreground shadow-lg min-[75rem]:fixed min-[75rem]:right-4 min-[75rem]:bottom-4 min-[75rem]:mt-0"
    >
      {phase.kind === "available" && (
        <button
          type="button"
          aria-label="Dismiss"
          onClick={later}
          className="absolute top-3 right-3 rounded-xs text-muted-foreground opacity-70 hover:opacity-100"
        >
          <X className="size-4" />
        </button>
      )}
      <p className="text-sm font-semibold">Update available</p>
      <p className="text-xs text-muted-foreground">Version {update.version}</p>
      <div className="mt-3">
        {phase.kind === "available" && (
          <div className="flex gap-2">
            <Button size="sm" className="flex-1" onClick={install}>
              <Download />
              Install now
            </Button>
            <Button size="sm" variant="ghost" onClick={later}>
              Later
            </Button>
          </div>
        )}
        {phase.kind === "downloading" && (
          <div className="flex flex-col gap-2">
            <Progress value={percent} aria-label="Download progress" />
            <p className="text-xs text-muted-foreground">Downloading… {percent}%</p>
          </div>
        )}
        {phase.kind === "ready" && (
          <Button size="sm" className="w-full" onClick={restart}>
            <RefreshCw />
            Restart to apply
          </Button>
        )}
        {phase.kind === "error" && (
          <p className="flex items-start gap-2 text-xs text-destructive">
            <CircleAlert className="mt-px size-4 shrink-0" />
            <span>Update failed: {phase.message}</span>
          </p>
        )}
      </div>
    </div>
  );
}
