import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import App, { loadLaterParts } from "./App";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { ThemeProvider } from "./components/theme-provider";
import { deferred, fail, installFakeCore, kSavedConfig, kWrongPassphrase } from "./test/fake-core";

async function settle() {
  // Lets the page's later chunks load, then the fake core's replies and the effects they cause run.
  await act(() => loadLaterParts());
  for (let i = 0; i < 10; i++) await act(async () => {});
}

const toastArea = () => document.querySelector('section[aria-label^="Notifications"]');
const toasts = () => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent);

describe("start-up", () => {
  it("shows only the loading screen until auto-connect settles", async () => {
    const config = deferred();
    installFakeCore({ load_saved_config: config.answer });
    render(<ThemeProvider><App /></ThemeProvider>);
    expect(screen.getByText("V").className).toContain("bg-primary");
    expect(screen.getByText("Connecting...").className).toContain("animate-pulse");
    expect(toastArea()).toBeNull();
    config.resolve(null);
    await settle();
    expect(document.querySelector('[data-screen="setup"]')).not.toBeNull();
    expect(toastArea()).not.toBeNull();
  });

  it.each([
    ["no configuration", {}],
    ["a configuration without a saved passphrase", { load_saved_config: kSavedConfig, load_saved_passphrase: null }],
    ["an empty saved passphrase", { load_saved_config: kSavedConfig, load_saved_passphrase: "" }],
  ])("%s: the set-up screen and no toast", async (_, answers) => {
    const core = installFakeCore(answers);
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(document.querySelector('[data-screen="setup"]')).not.toBeNull();
    expect(toasts()).toEqual([]);
    expect(core.argsOf("setup_bucket")).toEqual([]);
  });

  it.each([
    ["", (ui: React.ReactNode) => ui],
    [" under StrictMode", (ui: React.ReactNode) => <StrictMode>{ui}</StrictMode>],
  ])("a wrong passphrase: the set-up screen with one toast%s", async (_, wrap) => {
    installFakeCore({
      load_saved_config: kSavedConfig,
      load_saved_passphrase: "pw",
      setup_bucket: fail(kWrongPassphrase),
    });
    render(wrap(<ThemeProvider><App /></ThemeProvider>));
    await settle();
    expect(document.querySelector('[data-screen="setup"]')).not.toBeNull();
    expect(toasts()).toEqual([`Auto-connect failed: ${kWrongPassphrase}`]);
  });

  it("connects with the nine saved fields and the passphrase, then shows the browser", async () => {
    const core = installFakeCore({
      load_saved_config: { ...kSavedConfig, workspace_dir: "/home/a/ws" },
      load_saved_passphrase: "correct horse",
      setup_bucket: null,
      list_files: [],
      list_folders: [],
      update_tray_menu: null,
    });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(core.argsOf("load_saved_passphrase")).toEqual([{ bucket: "team-files" }]);
    expect(core.argsOf("setup_bucket")).toEqual([
      { params: { ...kSavedConfig, workspace_dir: "/home/a/ws", passphrase: "correct horse" } },
    ]);
    expect(document.querySelector('[data-screen="browser"]')).not.toBeNull();
    expect(toasts()).toEqual([]);
  });

  it("loaded anew while the core holds the workspace and runs a folder upload: the browser, and the batch's progress with Cancel", async () => {
    // Connecting again would wait for the upload: the core would answer only once it has ended.
    const never = deferred();
    const core = installFakeCore({
      check_modified_files: [],
      get_telemetry: "off",
      load_saved_config: kSavedConfig,
      load_saved_passphrase: "pw",
      setup_bucket: never.answer,
      list_files: [],
      list_folders: [],
      update_tray_menu: null,
      cancel_upload: null,
    });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(document.querySelector('[data-screen="browser"]')).not.toBeNull();
    expect(core.argsOf("setup_bucket")).toEqual([]);
    act(() => core.emit("upload_progress", { completed: 3, total: 24, current_file: "scan-03.pdf", skipped: 0, failed: 0 }));
    await settle();
    expect(toasts()).toEqual(["Uploading 3/24 files...scan-03.pdfCancel"]);
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(core.argsOf("cancel_upload")).toEqual([{}]);
  });

  it("shows a failure to read the configuration as the raw text", async () => {
    installFakeCore({ load_saved_config: fail("Keychain error: locked") });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(toasts()).toEqual(["Auto-connect failed: Keychain error: locked"]);
  });
});

describe("the browser's error screen", () => {
  it("catches a failure while drawing the browser and leads back to set-up without disconnecting", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const reset = vi.fn();
    function Broken(): React.ReactNode {
      throw new Error("list exploded");
    }
    render(
      <ErrorBoundary onReset={reset}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("list exploded")).toBeTruthy();
    expect(error).toHaveBeenCalledWith("[varnholt] Uncaught error:", expect.any(Error), expect.any(String));
    await userEvent.click(screen.getByRole("button", { name: "Disconnect & reconnect" }));
    expect(reset).toHaveBeenCalledTimes(1);
  });
});

describe("the daily update check", () => {
  const kDay = 86_400_000;
  const kStart = Date.parse("2024-06-15T10:00:00Z");

  async function start(snoozed_until: string | null) {
    vi.useFakeTimers({ now: kStart, toFake: ["setInterval", "clearInterval", "Date"] });
    if (snoozed_until !== null) window.localStorage.setItem("varnholt.update_snoozed_until", snoozed_until);
    const core = installFakeCore({
      get_telemetry: "off",
      "plugin:updater|check": { version: "1.2.0", notes: "", pub_date: "" },
    });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    return core;
  }
  const checks = (core: ReturnType<typeof installFakeCore>) => core.argsOf("plugin:updater|check").length;
  const nextDay = () => act(async () => void vi.advanceTimersByTime(kDay));

  it.each([
    ["no snooze", null, 1],
    ["a snooze that has passed", String(kStart - 1), 1],
    ["a snooze that is not a number", "soon", 1],
    ["a snooze in the future", String(kStart + 1), 0],
  ])("%s: checks at start-up as often as expected", async (_, snoozed_until, count) => {
    const core = await start(snoozed_until);
    expect(checks(core)).toBe(count);
    expect(!!screen.queryByRole("region", { name: "Update available" })).toBe(count === 1);
  });

  it("keeps its interval through a snooze: the card comes back with the first check after it", async () => {
    const core = await start(String(kStart + kDay + 1));
    await nextDay();
    expect(checks(core)).toBe(0);
    await nextDay();
    await settle();
    expect(checks(core)).toBe(1);
    expect(screen.getByRole("region", { name: "Update available" }).textContent).toContain("Version 1.2.0");
  });

  it("Later hides the card until the first periodic check a day later", async () => {
    const core = await start(null);
    await userEvent.setup({ advanceTimers: vi.advanceTimersByTime }).click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("region", { name: "Update available" })).toBeNull();
    await nextDay();
    await settle();
    expect(checks(core)).toBe(2);
    expect(screen.getByRole("region", { name: "Update available" })).toBeTruthy();
  });

  it("stays silent when the check fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeCore({ "plugin:updater|check": fail("error sending request") });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(screen.queryByRole("region", { name: "Update available" })).toBeNull();
    expect(warn).toHaveBeenCalledWith("[varnholt] update check failed:", "error sending request");
  });
});

describe("the consent question at start-up", () => {
  it("waits for the loading screen to give way, like an update found meanwhile", async () => {
    const config = deferred();
    installFakeCore({ load_saved_config: config.answer, "plugin:updater|check": { version: "1.2.0" } });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector("[data-update-card]")).toBeNull();
    config.resolve(null);
    await settle();
    expect(screen.getByRole("dialog", { name: "Help fix bugs?" })).toBeTruthy();
    // Present, though the open dialog hides it from assistive technology for now.
    expect(document.querySelector("[data-update-card]")?.textContent).toContain("Version 1.2.0");
  });

  it.each([
    ["on", false],
    ["off", false],
    ["", true],
    ["garbage", true],
  ])("a stored %j shows the dialog: %s", async (stored, shown) => {
    installFakeCore({ get_telemetry: stored });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(!!screen.queryByRole("dialog", { name: "Help fix bugs?" })).toBe(shown);
  });

  it("asks nothing when the consent cannot be read", async () => {
    installFakeCore({ get_telemetry: fail("no config dir") });
    render(<ThemeProvider><App /></ThemeProvider>);
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
