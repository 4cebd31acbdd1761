/** Rendering the file browser over the fake core, for the browser's page tests. */
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { ThemeProvider } from "../components/theme-provider";
import { Toaster } from "../components/ui/sonner";
import FileBrowser from "../screens/FileBrowser/index";
import { installFakeCore, type Answer } from "./fake-core";

/** Lets replies, effects and the toast area's zero-delay timers and next frame run. */
export async function settle() {
  const pass = async () => {
    for (let i = 0; i < 10; i++) await act(async () => void (vi.isFakeTimers() && vi.advanceTimersByTime(0)));
  };
  await pass();
  // A dismissed toast goes two frames later; with fake timers frames come as the time passes.
  if (vi.isFakeTimers()) return;
  for (let frame = 0; frame < 2; frame++) {
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    await pass();
  }
}

/** The toasts shown (not those already going), oldest first (the area shows the newest on top). */
export const shownToasts = () => [...document.querySelectorAll<HTMLElement>("[data-sonner-toast]:not([data-removed=true])")].reverse();

/** The toasts' texts, oldest first. */
export const toasts = () => shownToasts().map((t) => t.textContent);

/** The names of the rows shown, in order. */
export const rows = () => [...document.querySelectorAll("[data-file-row]")].map((r) => r.querySelector("[title]")?.textContent);

/** A core with an empty workspace, plus the given answers. */
export function fakeBrowserCore(answers: Record<string, Answer> = {}) {
  return installFakeCore({
    list_files: [],
    list_folders: [],
    check_modified_files: [],
    cleanup_stale_locks: 0,
    update_tray_menu: null,
    upload_status: { running: 0, progress: null },
    ...answers,
  });
}

/** Opens the browser (the tour already seen unless `tour`) and lets its first refresh finish. */
export async function openBrowser(answers: Record<string, Answer> = {}, { tour = false } = {}) {
  const core = fakeBrowserCore(answers);
  if (!tour) window.localStorage.setItem("varnholt.tour_completed", "true");
  const disconnected = vi.fn();
  const page = (shown: boolean) => (
    <ThemeProvider>
      <Toaster />
      {shown && <FileBrowser onDisconnected={disconnected} />}
    </ThemeProvider>
  );
  const view = render(page(true));
  await settle();
  /** Closes the browser as a disconnect does; the toast area stays. */
  const close = async () => {
    view.rerender(page(false));
    await settle();
  };
  return { core, disconnected, view, close };
}

/** Fake timers, frames and time; the returned function lets `ms` pass and settles. */
export function fakeTimers() {
  // Frames too: left real, a frame asked for meanwhile would stall the page's frames for good.
  vi.useFakeTimers({
    toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date", "requestAnimationFrame", "cancelAnimationFrame"],
  });
  return async (ms: number) => {
    await act(async () => void vi.advanceTimersByTime(ms));
    await settle();
  };
}
