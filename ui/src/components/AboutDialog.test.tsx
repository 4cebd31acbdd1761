import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, it, vi } from "vitest";
import { clickOutside } from "../test/dom";
import { AboutDialog } from "./AboutDialog";

it("names the product, its version and design, and every way out calls close", async () => {
  const close = vi.fn();
  render(<AboutDialog open onClose={close} />);
  const dialog = screen.getByRole("dialog", { name: "Varnholt" });
  for (const text of [
    "Version 1.1.3",
    "Encrypted file collaboration for teams handling sensitive data. Local-first, zero-trust, powered by your own S3-compatible storage.",
    "Encryption: XChaCha20-Poly1305 + Argon2id",
    "Storage: S3-compatible (BYOB)",
    "Architecture: Local-first, no central server",
  ]) {
    expect(dialog.textContent).toContain(text);
  }
  // The footer's button and the cross at the top right.
  const [footer, cross] = screen.getAllByRole("button", { name: "Close" });
  expect(footer.textContent).toBe("Close");
  await userEvent.click(footer);
  await userEvent.click(cross);
  await userEvent.keyboard("{Escape}");
  await clickOutside();
  expect(close).toHaveBeenCalledTimes(4);
});
