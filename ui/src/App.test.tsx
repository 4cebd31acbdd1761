import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import App from "./App";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { deferred, fail, install_fake_core, kSavedConfig, kWrongPassphrase } from "./test/fake-core";

async function settle() {
  // Lets the fake core's replies and the effects they cause run.
  for (let i = 0; i < 10; i++) await act(async () => {});
}

const toast_area = () => document.querySelector('section[aria-label^="Notifications"]');
const toasts = () => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent);

describe("start-up", () => {
  it("shows only the loading screen until auto-connect settles", async () => {
    const config = deferred();
    install_fake_core({ load_saved_config: config.answer });
    render(<App />);
    expect(screen.getByText("V").className).toContain("bg-primary");
    expect(screen.getByText("Connecting...").className).toContain("animate-pulse");
    expect(toast_area()).toBeNull();
    config.resolve(null);
    await settle();
    expect(document.querySelector('[data-screen="setup"]')).not.toBeNull();
    expect(toast_area()).not.toBeNull();
  });

  it.each([
    ["no configuration", {}],
    ["a configuration without a saved passphrase", { load_saved_config: kSavedConfig, load_saved_passphrase: null }],
    ["an empty saved passphrase", { load_saved_config: kSavedConfig, load_saved_passphrase: "" }],
  ])("%s: the set-up screen and no toast", async (_, answers) => {
    const core = install_fake_core(answers);
    render(<App />);
    await settle();
    expect(document.querySelector('[data-screen="setup"]')).not.toBeNull();
    expect(toasts()).toEqual([]);
    expect(core.args_of("setup_bucket")).toEqual([]);
  });

  it.each([
    ["", (ui: React.ReactNode) => ui],
    [" under StrictMode", (ui: React.ReactNode) => <StrictMode>{ui}</StrictMode>],
  ])("a wrong passphrase: the set-up screen with one toast%s", async (_, wrap) => {
    install_fake_core({
      load_saved_config: kSavedConfig,
      load_saved_passphrase: "pw",
      setup_bucket: fail(kWrongPassphrase),
    });
    render(wrap(<App />));
    await settle();
    expect(document.querySelector('[data-screen="setup"]')).not.toBeNull();
    expect(toasts()).toEqual([`Auto-connect failed: ${kWrongPassphrase}`]);
  });

  it("connects with the nine saved fields and the passphrase, then shows the browser", async () => {
    const core = install_fake_core({
      load_saved_config: { ...kSavedConfig, workspace_dir: "/home/a/ws" },
      load_saved_passphrase: "correct horse",
      setup_bucket: null,
    });
    render(<App />);
    await settle();
    expect(core.args_of("load_saved_passphrase")).toEqual([{ bucket: "team-files" }]);
    expect(core.args_of("setup_bucket")).toEqual([
      { params: { ...kSavedConfig, workspace_dir: "/home/a/ws", passphrase: "correct horse" } },
    ]);
    expect(document.querySelector('[data-screen="browser"]')).not.toBeNull();
    expect(toasts()).toEqual([]);
  });

  it("shows a failure to read the configuration as the raw text", async () => {
    install_fake_core({ load_saved_config: fail("Keychain error: locked") });
    render(<App />);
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
