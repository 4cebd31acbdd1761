/**
 * Writing text to the clipboard. The page is served from a secure scheme, so the asynchronous
 * clipboard works in the window; where it is refused, the older copy command on a selected text
 * field is tried. False only when both fail.
 */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return copyWithSelection(text);
  }
}

function copyWithSelection(text: string): boolean {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  // Inside an open modal dialog the field must be within the dialog to take the focus.
  const host = document.activeElement?.closest("[role=dialog]") ?? document.body;
  host.appendChild(field);
  const before = document.activeElement as HTMLElement | null;
  try {
    field.focus();
    field.select();
    return typeof document.execCommand === "function" && document.execCommand("copy");
  } catch {
    return false;
  } finally {
    field.remove();
    before?.focus();
  }
}
