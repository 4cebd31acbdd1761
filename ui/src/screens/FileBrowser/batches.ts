/**
 * The batch uploads the browser started itself and that are still running: a drop and "Upload
 * Folder". While any is, the batch dialog shows it as running (it cannot be dismissed and it
 * offers its cancel), and the progress toast stays away.
 */
import { useCallback, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";

export interface OwnBatches {
  /** A batch of the browser's own is running, as last drawn. */
  active: boolean;
  /** The same at the moment of the call, for listeners registered once. */
  activeNow: () => boolean;
  /** Runs one batch command, counted as running until it settles. */
  run: <T>(call: () => Promise<T>) => Promise<T>;
}

export function useOwnBatches(): OwnBatches {
  // A count, not a flag: a drop during a folder upload ends before or after it, and the dialog
  // stays running until the last of them has returned.
  const running = useRef(0);
  const [active, setActive] = useState(false);
  const run = useCallback(async <T>(call: () => Promise<T>): Promise<T> => {
    running.current += 1;
    // Drawn at once, so the dialog has emptied its counters before the batch's first event.
    if (running.current === 1) flushSync(() => setActive(true));
    try {
      return await call();
    } finally {
      running.current -= 1;
      if (running.current === 0) setActive(false);
    }
  }, []);
  const activeNow = useCallback(() => running.current > 0, []);
  return useMemo(() => ({ active, activeNow, run }), [active, activeNow, run]);
}
