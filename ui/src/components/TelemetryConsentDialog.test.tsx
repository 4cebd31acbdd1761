import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred, fail, installFakeCore } from "../test/fake-core";
import { clickOutside } from "../test/dom";
import { TelemetryConsentDialog } from "./TelemetryConsentDialog";

vi.mock("@sentry/react", async (original) => ({ ...(await original<object>()), init: vi.fn() }));

describe("TelemetryConsentDialog", () => {
  it("asks with the two choices and no close button; Escape and outside clicks do nothing", async () => {
    installFakeCore();
    const done = vi.fn();
    render(<TelemetryConsentDialog open onDone={done} />);
    const dialog = screen.getByRole("dialog", { name: "Help fix bugs?" });
    expect(dialog.textContent).toContain(
      "Varnholt runs locally and never transmits your file contents. Optionally, send anonymous crash reports — stack traces and app version, no personal data, no file information — so we can fix bugs faster. You can change this anytime in Settings.",
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["No thanks", "Yes, send reports"]);
    await userEvent.keyboard("{Escape}");
    await clickOutside();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(done).not.toHaveBeenCalled();
  });

  it.each([
    ["No thanks", "off"],
    ["Yes, send reports", "on"],
  ])("%s stores %s with both buttons disabled meanwhile, then closes", async (name, value) => {
    const stored = deferred();
    const core = installFakeCore({ set_telemetry: stored.answer });
    const done = vi.fn();
    render(<TelemetryConsentDialog open onDone={done} />);
    await userEvent.click(screen.getByRole("button", { name }));
    const buttons = screen.getAllByRole("button") as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true]);
    await userEvent.click(buttons[0], { pointerEventsCheck: 0 });
    expect(core.argsOf("set_telemetry")).toEqual([{ value }]);
    await act(async () => stored.resolve(null));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("closes all the same, showing nothing, when the core cannot store the choice", async () => {
    installFakeCore({ set_telemetry: fail("Permission denied") });
    const done = vi.fn();
    render(<TelemetryConsentDialog open onDone={done} />);
    await userEvent.click(screen.getByRole("button", { name: "Yes, send reports" }));
    expect(done).toHaveBeenCalledTimes(1);
  });
});
