/**
 * Where the focus goes back to when a dialog closes. A dialog gives it back to the control that
 * was focused when it opened; one opened from a row's menu would give it to a menu entry that is
 * gone by then, so the menu names the row's Actions button as the dialog's opener instead.
 */

type Resolve = () => HTMLElement | null;

let pending: Resolve | null = null;

/**
 * The opener of a dialog about to open in this same turn (a menu entry's action). Forgotten at
 * the next turn, so a later dialog opened otherwise is not given it.
 */
export function rememberOpener(resolve: Resolve) {
  pending = resolve;
  setTimeout(() => {
    if (pending === resolve) pending = null;
  }, 0);
}

/** For a dialog opening now: the opener remembered, else the control focused at this moment. */
export function takeOpener(): Resolve {
  const remembered = pending;
  pending = null;
  if (remembered) return remembered;
  const focused = document.activeElement;
  return () => (focused instanceof HTMLElement && focused !== document.body ? focused : null);
}

/** The Actions button of the row of a file, as it stands now (the list may have drawn it anew). */
export function rowActionsButton(fileId: string): Resolve {
  return () => {
    // Compared, not put in a selector: an id is outside text.
    const row = [...document.querySelectorAll<HTMLElement>("[data-file-row]")].find((r) => r.dataset.fileRow === fileId);
    return row?.querySelector<HTMLElement>('button[aria-label="Actions"]') ?? null;
  };
}
