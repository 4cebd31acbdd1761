/**
 * The four-step tour that points at parts of the browser the first time a user reaches it with a
 * working connection. Finished or skipped, it is marked in local storage and never comes back.
 */
import { XIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Button } from "./ui/button";

export const kTourKey = "varnholt.tour_completed";

type Placement = "below" | "left";

interface Step {
  target: string;
  placement: Placement;
  title: string;
  text: string;
}

export const kTourSteps: Step[] = [
  {
    target: "upload",
    placement: "below",
    title: "Upload your first file",
    text: "Files are encrypted on your machine before leaving it. Drag-and-drop also works.",
  },
  { target: "search", placement: "below", title: "Search across the workspace", text: "Press ⌘K from anywhere to focus the search box." },
  {
    target: "settings",
    placement: "left",
    title: "Settings, privacy and audit",
    text: "Press ⌘, to open settings. Crash-report settings and the audit-log export live there too.",
  },
  {
    target: "about",
    placement: "below",
    title: "Need help?",
    text: "Click the V logo any time to open About + version info. Press ⌘? to see all keyboard shortcuts.",
  },
];

const kCardWidth = 280;
const kCardHeight = 130;
const kGap = 12;
const kMargin = 8;

/** Where the card of a step goes beside a target's rectangle, held inside the viewport. */
export function placeCard(
  rect: { top: number; bottom: number; left: number; width: number; height: number },
  placement: Placement,
  viewport: { width: number; height: number },
): { top: number; left: number } {
  let top: number;
  let left: number;
  if (placement === "below") {
    top = rect.bottom + kGap;
    left = rect.left + rect.width / 2 - kCardWidth / 2;
  } else {
    top = rect.top + rect.height / 2 - kCardHeight / 2;
    left = rect.left - kCardWidth - kGap;
  }
  return {
    left: Math.max(kMargin, Math.min(left, viewport.width - kCardWidth - kMargin)),
    top: Math.max(kMargin, Math.min(top, viewport.height - kCardHeight - kMargin)),
  };
}

function tourCompleted(): boolean {
  try {
    return window.localStorage.getItem(kTourKey) === "true";
  } catch {
    return false;
  }
}

export function OnboardingTour({ ready }: { ready: boolean }) {
  // null: not running; otherwise the index of the current step.
  const [step, setStep] = useState<number | null>(null);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);

  // Each time `ready` becomes set, while it is being drawn.
  const [wasReady, setWasReady] = useState(false);
  if (ready !== wasReady) {
    setWasReady(ready);
    if (ready && !tourCompleted()) setStep(0);
  }

  const finish = useCallback(() => {
    try {
      window.localStorage.setItem(kTourKey, "true");
    } catch {
      // Presentation state only.
    }
    setStep(null);
    setPosition(null);
  }, []);

  const place = useCallback(() => {
    if (step === null) return;
    const target = document.querySelector(`[data-tour="${kTourSteps[step]!.target}"]`);
    if (!target) {
      // A step whose target is not on the page is passed over.
      if (step + 1 < kTourSteps.length) setStep(step + 1);
      else finish();
      return;
    }
    setPosition(
      placeCard(target.getBoundingClientRect(), kTourSteps[step]!.placement, {
        width: window.innerWidth,
        height: window.innerHeight,
      }),
    );
  }, [step, finish]);

  useLayoutEffect(() => {
    // Placing reads the laid-out target, so it runs after layout and before the paint.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    place();
    if (step === null) return;
    window.addEventListener("resize", place);
    // Capture: scrolling inside any inner area moves the target too.
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [step, place]);

  // The tour takes the focus when it opens, onto its forward button, and gives it back when it
  // ends; each step's button takes it again.
  const forward = useRef<HTMLButtonElement>(null);
  const before = useRef<HTMLElement | null>(null);
  const shown = step !== null && position !== null;
  useEffect(() => {
    if (!shown) return;
    const focused = document.activeElement;
    before.current = focused instanceof HTMLElement && focused !== document.body ? focused : null;
    return () => {
      const back = before.current;
      const now = document.activeElement;
      if (back?.isConnected && (now === null || now === document.body)) back.focus({ preventScroll: true });
    };
  }, [shown]);
  useEffect(() => {
    if (shown) forward.current?.focus({ preventScroll: true });
  }, [shown, step]);

  if (step === null || position === null) return null;
  const current = kTourSteps[step]!;
  const last = step === kTourSteps.length - 1;
  return (
    <>
      <div aria-hidden className="pointer-events-none fixed inset-0 z-40 bg-black/10" />
      <div
        role="dialog"
        aria-modal="false"
        aria-labelledby="tour-title"
        data-tour-card
        className="fixed z-50 flex w-[280px] flex-col gap-2 rounded-lg border bg-popover p-4 text-popover-foreground shadow-lg"
        style={{ top: position.top, left: position.left }}
        onKeyDown={(event) => {
          if (event.key !== "Escape") return;
          // Escape ends the tour as "Skip" does, and goes no further.
          event.stopPropagation();
          finish();
        }}
      >
        <button
          type="button"
          aria-label="Skip tour"
          onClick={finish}
          className="absolute top-2 right-2 rounded-xs opacity-70 hover:opacity-100 [&_svg]:size-4"
        >
          <XIcon />
        </button>
        <h2 id="tour-title" className="pr-6 text-sm font-semibold">
          {current.title}
        </h2>
        <p className="text-sm text-muted-foreground">{current.text}</p>
        <div className="mt-1 flex items-center justify-between">
          <span className="text-xs text-muted-foreground">
            {step + 1} of {kTourSteps.length}
          </span>
          <div className="flex gap-2">
            <Button variant="ghost" size="sm" onClick={finish}>
              Skip
            </Button>
            <Button ref={forward} size="sm" onClick={() => (last ? finish() : setStep(step + 1))}>
              {last ? "Done" : "Next"}
            </Button>
          </div>
        </div>
      </div>
    </>
  );
}
