/**
 * The page's one toast area: bottom right, always light, at most 3 visible, 4 seconds unless a
 * call sets another duration. Screens show toasts with `toast` from "sonner"; a toast given an
 * id replaces the one showing with that id.
 */
import { CircleCheck, Info, LoaderCircle, OctagonX, TriangleAlert } from "lucide-react";
import { Toaster as Sonner } from "sonner";

export function Toaster() {
  return (
    <Sonner
      theme="light"
      position="bottom-right"
      visibleToasts={3}
      duration={4000}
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
  );
}
