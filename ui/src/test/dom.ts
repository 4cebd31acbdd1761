import { act, fireEvent } from "@testing-library/react";

/** A press on the dimmed backdrop, outside the open dialog (as a mouse sends it). */
export async function clickOutside() {
  // The dialog starts watching for outside presses one tick after it opens.
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const backdrop = document.querySelector<HTMLElement>("[data-slot=dialog-overlay]") ?? document.body;
  fireEvent.pointerDown(backdrop, { button: 0, pointerType: "mouse" });
  fireEvent.pointerUp(backdrop, { button: 0, pointerType: "mouse" });
  fireEvent.click(backdrop);
}
