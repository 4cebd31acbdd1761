/**
 * Relative times ("Uploaded 5 minutes ago") that move on as time passes. A refresh that lists
 * nothing new keeps the rows as they are, so a time computed when its row was drawn would stand
 * still for as long as the window is open.
 */
import { useSyncExternalStore } from "react";
import { clock } from "../lib/clock";
import { formatDatetime, formatRelativeTime } from "../lib/intl-time";

// One timer for every relative time shown, running only while one is. Each looks at its text
// every second and is drawn again only when that text has changed, so past its first minute a
// row is drawn once a minute, and an hour on once an hour.
const listeners = new Set<() => void>();
let timer: number | undefined;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) timer = clock.setInterval(() => listeners.forEach((l) => l()), 1000);
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    clock.clearInterval(timer);
    timer = undefined;
  };
}

/** `formatRelativeTime` of the time, kept current. */
export function useRelativeTime(time: string): string {
  return useSyncExternalStore(subscribe, () => formatRelativeTime(time));
}

/** The relative time, with the date and time as its tooltip. */
export function RelativeTime({ time }: { time: string }) {
  const text = useRelativeTime(time);
  return <span title={formatDatetime(time)}>{text}</span>;
}
