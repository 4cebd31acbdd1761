/**
 * The page's time and timers. Everything that waits or reads the time goes through here, so
 * that tests drive it with fake timers and a fixed now.
 */
export const clock = {
  /** The current time in epoch milliseconds. */
  now: (): number => Date.now(),
  setTimeout: (fn: () => void, ms: number): number => window.setTimeout(fn, ms),
  clearTimeout: (id: number | undefined): void => window.clearTimeout(id),
  setInterval: (fn: () => void, ms: number): number => window.setInterval(fn, ms),
  clearInterval: (id: number | undefined): void => window.clearInterval(id),
};

declare global {
  interface Window {
    /**
     * Present only when the shell runs under test automation (its --automation mode): shorter
     * intervals, and the test's own breach range server (see hibp.ts).
     */
    __varnholt_automation?: Readonly<{ intervals?: Record<string, unknown>; breach_range_service?: string }>;
  }
}

/**
 * The interval called `name`, `standard` milliseconds. Only the object the shell injects in its
 * automation mode may shorten it (never lengthen it), so the end-to-end suite need not wait a
 * minute; nothing the page stores or is addressed with can.
 */
export function intervalMs(name: string, standard: number): number {
  const value = window.__varnholt_automation?.intervals?.[name];
  return typeof value === "number" && value > 0 && value < standard ? value : standard;
}
