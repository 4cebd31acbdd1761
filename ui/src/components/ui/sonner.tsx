/**
 * The page's one toast area: bottom right, always light, at most 3 visible, 4 seconds unless a
 * call sets another duration. Screens show toasts with `toast` from "sonner"; a toast given an
 * id replaces the one showing with that id.
 *
 * The bottom right corner is shared: the update card stands there in a wide window, and the
 * toasts stack above it, never over its buttons. `useCornerSpace` tells the file list how far up
 * from the window's bottom the corner is taken, so its last rows end above the toasts.
 */
import { CircleCheck, Info, LoaderCircle, OctagonX, TriangleAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { Toaster as Sonner } from "sonner";

// The toast area's distance from the window's edges.
const kEdge = 24;
// How much of each toast behind the front one shows above it.
const kStackPeek = 14;
const kVisibleToasts = 3;

/** The root element's property through which the update card makes room for itself. */
export const kCardSpaceProperty = "--update-card-space";

/**
 * The update card, fixed in the corner (`height` px, 16 px from the bottom), or gone from it
 * (null): the toasts move above it.
 */
export function setCornerCard(height: number | null) {
  const root = document.documentElement.style;
  if (height === null) root.removeProperty(kCardSpaceProperty);
  else root.setProperty(kCardSpaceProperty, `${Math.ceil(height)}px`);
}

function cardSpace(): number {
  return parseFloat(document.documentElement.style.getPropertyValue(kCardSpaceProperty)) || 0;
}

/** How far up from the window's bottom the corner's card and toasts reach, in px (0: nothing). */
export function cornerSpace(): number {
  const card = cardSpace();
  let space = card > 0 ? 16 + card : 0;
  const toaster = document.querySelector<HTMLElement>("[data-toast-area] [data-sonner-toaster]");
  if (toaster) {
    const shown = toaster.querySelectorAll("[data-sonner-toast]:not([data-removed=true])").length;
    const front = parseFloat(toaster.style.getPropertyValue("--front-toast-height")) || 0;
    if (shown > 0 && front > 0) {
      space = kEdge + card + front + (Math.min(shown, kVisibleToasts) - 1) * kStackPeek;
    }
  }
  return Math.ceil(space);
}

/** `cornerSpace`, kept up to date as toasts come and go and the card shows or goes. */
export function useCornerSpace(): number {
  const [space, setSpace] = useState(cornerSpace);
  useEffect(() => {
    const measure = () => setSpace(cornerSpace());
    const observer = new MutationObserver(measure);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["style"] });
    const area = document.querySelector("[data-toast-area]");
    if (area) observer.observe(area, { subtree: true, childList: true, attributes: true, attributeFilter: ["style", "data-removed"] });
    measure();
    return () => observer.disconnect();
  }, []);
  return space;
}

export function Toaster() {
  return (
    <div data-toast-area>
      <Sonner
        theme="light"
        position="bottom-right"
        visibleToasts={kVisibleToasts}
        duration={4000}
        // Above the update card while it stands in the corner: the card is 16 px from the bottom,
        // so its height added leaves 8 px between it and the toasts.
        offset={{ bottom: `calc(${kEdge}px + var(${kCardSpaceProperty}, 0px))` }}
        // A long word (a path, a name) wraps instead of running out of the toast.
        toastOptions={{ classNames: { title: "[overflow-wrap:anywhere]", description: "[overflow-wrap:anywhere]" } }}
        icons={{
          success: <CircleCheck className="size-4 text-green-600" />,
          info: <Info className="size-4" />,
          warning: <TriangleAlert className="size-4 text-amber-600" />,
          error: <OctagonX className="size-4 text-destructive" />,
          loading: <LoaderCircle className="size-4 animate-spin" />,
        }}
      />
    </div>
  );
}
