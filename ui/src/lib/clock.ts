/**
 * The page's time and timers. Everything that waits or reads the time goes through here, so
 * that tests drive it with fake timers and a fixed now.
 */
export const clock = {
  /** The current time in epoch milliseconds. */
  now: (): number => Date.now(),
  set_timeout: (fn: () => void, ms: number): number => window.setTimeout(fn, ms),
  clear_timeout: (id: number | undefined): void => window.clearTimeout(id),
  set_interval: (fn: () => void, ms: number): number => window.setInterval(fn, ms),
  clear_interval: (id: number | undefined): void => window.clearInterval(id),
};
