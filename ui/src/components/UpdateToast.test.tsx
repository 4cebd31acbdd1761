import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred, fail, installFakeCore, type FakeCore } from "../test/fake-core";
import { UpdateToast } from "./UpdateToast";

const kUpdate = { version: "1.2.0", notes: "Fixes", pub_date: "2024-06-01T00:00:00Z" };

function show(onDismiss = vi.fn()) {
  render(<UpdateToast update={kUpdate} onDismiss={onDismiss} />);
  return onDismiss;
}

const card = () => screen.getByRole("region", { name: "Update available" });
const bar = () => screen.getByRole("progressbar").getAttribute("aria-valuenow");

async function startDownload(core: FakeCore) {
  const install = deferred();
  core.answer("plugin:updater|download_and_install", install.answer);
  await userEvent.click(screen.getByRole("button", { name: "Install now" }));
  return install;
}

const report = (core: FakeCore, payload: unknown) => act(() => core.emit("updater_download", payload));

describe("UpdateToast", () => {
  it("offers the version with Install now, Later and Dismiss", () => {
    installFakeCore();
    show();
    expect(card().textContent).toContain("Update available");
    expect(card().textContent).toContain("Version 1.2.0");
    expect(screen.getByRole("button", { name: "Dismiss" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Later" })).toBeTruthy();
  });

  it.each(["Later", "Dismiss"])("%s snoozes for 24 hours and dismisses", async (name) => {
    installFakeCore();
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    const dismiss = show();
    await userEvent.click(screen.getByRole("button", { name }));
    expect(window.localStorage.getItem("varnholt.update_snoozed_until")).toBe("1700086400000");
    expect(dismiss).toHaveBeenCalledTimes(1);
  });

  it("reports progress, capped at 100%, then offers the restart", async () => {
    const core = installFakeCore({ "plugin:process|restart": null });
    show();
    const install = await startDownload(core);
    expect(card().textContent).toContain("Downloading… 0%");
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();
    await report(core, { event: "Started", data: { contentLength: 1000 } });
    await report(core, { event: "Progress", data: { chunkLength: 255 } });
    expect(card().textContent).toContain("Downloading… 26%");
    expect(bar()).toBe("26");
    // A server that sends more than it announced.
    await report(core, { event: "Progress", data: { chunkLength: 2000 } });
    expect(card().textContent).toContain("Downloading… 100%");
    expect(bar()).toBe("100");
    await report(core, { event: "Finished" });
    await act(async () => install.resolve(null));
    await userEvent.click(screen.getByRole("button", { name: "Restart to apply" }));
    expect(core.calls.map((c) => c.cmd)).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
  });

  it("stays at 0% when the release announces no size", async () => {
    const core = installFakeCore();
    show();
    await startDownload(core);
    await report(core, { event: "Started", data: { contentLength: null } });
    await report(core, { event: "Progress", data: { chunkLength: 4096 } });
    expect(card().textContent).toContain("Downloading… 0%");
    expect(bar()).toBe("0");
  });

  it("shows the updater's reason, with no way to close the card", async () => {
    installFakeCore({ "plugin:updater|download_and_install": fail("signature verification failed") });
    show();
    await userEvent.click(screen.getByRole("button", { name: "Install now" }));
    expect(card().textContent).toContain("Update failed: signature verification failed");
    expect(screen.queryAllByRole("button")).toEqual([]);
  });

  it("stays at Restart to apply when the restart request fails", async () => {
    installFakeCore({ "plugin:updater|download_and_install": null, "plugin:process|restart": fail("exec failed") });
    show();
    await userEvent.click(screen.getByRole("button", { name: "Install now" }));
    await userEvent.click(screen.getByRole("button", { name: "Restart to apply" }));
    expect(screen.getByRole("button", { name: "Restart to apply" })).toBeTruthy();
  });

  it("releases its download subscription once the install settles", async () => {
    const core = installFakeCore();
    show();
    const install = await startDownload(core);
    await act(async () => install.resolve(null));
    await report(core, { event: "Progress", data: { chunkLength: 1 } });
    expect(screen.getByRole("button", { name: "Restart to apply" })).toBeTruthy();
  });
});
