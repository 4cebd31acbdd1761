import { cleanup, configure } from "@testing-library/react";
import { webcrypto } from "node:crypto";
import { toast } from "sonner";
import { afterEach, vi } from "vitest";

// jsdom lays nothing out, and has no ResizeObserver: one that is told of nothing.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

// Node 18 (Debian 12's) has no global Web Crypto, so the tests get jsdom's, which has no digests;
// the page finds the whole of it in every web view.
if (globalThis.crypto?.subtle === undefined) {
  Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true });
}

// jsdom 26, the last that runs on Debian 12's Node 18, resolves `display` only where a style
// sheet sets it and gives "" elsewhere, where a browser gives the initial value "inline": the
// accessible names of the page's controls then gained a space around every span and bdi in them.
const computedStyle = window.getComputedStyle.bind(window);
window.getComputedStyle = (element: Element, pseudo?: string | null) => {
  const style = computedStyle(element, pseudo);
  if (style.getPropertyValue("display") !== "") return style;
  return new Proxy(style, {
    get(target, property) {
      if (property === "display") return "inline";
      if (property === "getPropertyValue") {
        return (name: string) => (name === "display" ? "inline" : target.getPropertyValue(name));
      }
      const value: unknown = Reflect.get(target, property, target);
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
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
