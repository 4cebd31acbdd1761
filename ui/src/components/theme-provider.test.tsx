import { act, render } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it } from "vitest";
import { cn } from "../lib/cn";
import { ThemeProvider, useTheme, type Theme } from "./theme-provider";

function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return (next: boolean) => {
    dark = next;
    listeners.forEach((l) => l());
  };
}

let choose: (theme: Theme) => void = () => {};
function Switch() {
  const { setTheme } = useTheme();
  useEffect(() => {
    choose = setTheme;
  });
  return null;
}

// A condition the linter cannot see through, as the page's own conditions are.
const kOff = Number("0") > 0;

const root = () => [document.documentElement.className, document.documentElement.style.colorScheme];

describe("ThemeProvider", () => {
  it("follows the system without a stored choice, live", () => {
    const setSystem = fakeSystem(false);
    render(<ThemeProvider><Switch /></ThemeProvider>);
    expect(root()).toEqual(["light", "light"]);
    act(() => setSystem(true));
    expect(root()).toEqual(["dark", "dark"]);
  });

  it("applies and stores a choice under the key theme", () => {
    fakeSystem(false);
    window.localStorage.setItem("theme", "dark");
    render(<ThemeProvider><Switch /></ThemeProvider>);
    expect(root()).toEqual(["dark", "dark"]);
    act(() => choose("light"));
    expect(root()).toEqual(["light", "light"]);
    expect(window.localStorage.getItem("theme")).toBe("light");
  });
});

it("cn joins conditional classes and lets the later clashing utility win", () => {
  expect(cn("px-2 py-1", ["text-sm", kOff && "hidden"], { "px-4": true, block: false }, "")).toBe(
    "py-1 text-sm px-4",
  );
});
