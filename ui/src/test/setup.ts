import { cleanup, configure } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, vi } from "vitest";

// jsdom lays nothing out, and has no ResizeObserver: one that is told of nothing.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

// findBy… and waitFor give up after one second by default, which a loaded machine overruns.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  // Toasts live in one store for the whole page: each test starts with none.
  toast.dismiss();
  cleanup();
  delete window.webkit;
  window.localStorage.clear();
  document.documentElement.className = "";
  vi.useRealTimers();
  vi.restoreAllMocks();
});
