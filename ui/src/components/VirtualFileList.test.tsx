import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FileInfo } from "../lib/core-api";
import { aFile, manyFiles } from "../test/files";
import { FileRow, type FileRowActions } from "./FileRow";
import { kRowHeight, offsetForRow, VirtualFileList } from "./VirtualFileList";

function actions(): FileRowActions & Record<string, ReturnType<typeof vi.fn>> {
  return {
    onCheckout: vi.fn(),
    onCheckin: vi.fn(),
    onCancelCheckout: vi.fn(),
    onForceUnlock: vi.fn(),
    onDownloadCopy: vi.fn(),
    onMove: vi.fn(),
    onDelete: vi.fn(),
    onShowHistory: vi.fn(),
  };
}

const kNone = new Set<string>();

function list(files: FileInfo[], focusedIndex: number | null = null, extra: Partial<Parameters<typeof VirtualFileList>[0]> = {}) {
  return (
    <VirtualFileList
      files={files}
      busyFileIds={kNone}
      modifiedFileIds={kNone}
      actions={actions()}
      focusedIndex={focusedIndex}
      {...extra}
    />
  );
}

const scroller = () => document.querySelector<HTMLElement>("[data-file-list]")!;
const indexes = () => [...document.querySelectorAll<HTMLElement>("[data-index]")].map((r) => Number(r.dataset.index));

/** jsdom lays nothing out: the list stands `top` px down the page, as the browser's bars put it. */
function placeListAt(top: () => number) {
  const real = HTMLElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    return this.hasAttribute("data-file-list") ? DOMRect.fromRect({ x: 0, y: top(), width: 1024, height: 0 }) : real.call(this);
  });
}

describe("VirtualFileList", () => {
  beforeEach(() => placeListAt(() => 204));

  it("is as high as the space left below it, measured again as the window or what stands above it changes", async () => {
    let top = 300;
    placeListAt(() => top);
    const observers: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const height = innerHeight;
    try {
      render(list(manyFiles(100)));
      const heights = [scroller().style.height];
      // A banner above the list, or a header wrapped to two lines.
      top = 400;
      act(() => observers.forEach((o) => o()));
      heights.push(scroller().style.height);
      window.innerHeight = 600;
      act(() => void window.dispatchEvent(new Event("resize")));
      heights.push(scroller().style.height);
      // The window less what stands above the list and the margin below it.
      expect(heights).toEqual([`${768 - 300 - 16}px`, `${768 - 400 - 16}px`, `${600 - 400 - 16}px`]);
    } finally {
      window.innerHeight = height;
      vi.unstubAllGlobals();
    }
  });

  // jsdom's window is 768 px high: the list may be 548 px, eight rows and a part of a ninth.
  it("keeps only the rows in view and 10 on each side of them (one while scrolling), for 10,000 files", async () => {
    vi.useFakeTimers();
    try {
      const files = manyFiles(10_000);
      render(list(files));
      expect(scroller().style.height).toBe("548px");
      expect(indexes()).toEqual([...Array(19).keys()]);
      expect(document.querySelector<HTMLElement>("[data-file-list] > div")!.style.height).toBe(`${10_000 * kRowHeight}px`);

      scroller().scrollTop = 5000 * kRowHeight + 30;
      await act(async () => void fireEvent.scroll(scroller()));
      // 5000 to 5008 meet the visible area: nine rows, while scrolling one more on either side...
      expect(indexes()).toEqual([...Array(11).keys()].map((i) => 4999 + i));
      // ...and ten once the list has been still for a moment.
      await act(async () => void vi.advanceTimersByTime(200));
      expect(indexes()).toEqual([...Array(29).keys()].map((i) => 4990 + i));
    } finally {
      vi.useRealTimers();
    }
    const row = document.querySelector<HTMLElement>('[data-index="5000"]')!;
    expect(row.style.transform).toBe(`translateY(${5000 * kRowHeight}px)`);
    expect(row.style.height).toBe("68px");
  });

  it("is as high as its rows when they fit, and keeps a row's identity through a re-sort", () => {
    const files = manyFiles(3);
    const { rerender } = render(list(files));
    expect(scroller().style.height).toBe(`${3 * kRowHeight}px`);
    const first = document.querySelector(`[data-file-row="${files[0]!.file_id}"]`);
    rerender(list([...files].reverse()));
    expect(document.querySelector(`[data-file-row="${files[0]!.file_id}"]`)).toBe(first);
  });

  it.each([
    ["the row just below the view: its bottom meets the list's bottom", 0, 8, 9 * 68 - 548],
    ["a fully visible row: no scroll", 0, 3, 0],
    ["the row just above the view: its top meets the list's top", 680, 9, 612],
    ["the last row: the very end", 0, 99, 100 * 68 - 548],
    ["no focus: no scroll", 100, null, 100],
    ["a focus past the end: no scroll", 100, 100, 100],
    ["a focus below 0: no scroll", 100, -1, 100],
  ])("scrolls the focused row into view: %s", (_, start, focused, expected) => {
    const files = manyFiles(100);
    const { rerender } = render(list(files));
    scroller().scrollTop = start;
    rerender(list(files, focused));
    expect(scroller().scrollTop).toBe(expected);
  });

  it("rings the focused row", () => {
    render(list(manyFiles(3), 1));
    expect(document.querySelector('[data-index="1"]')!.className).toContain("outline-primary/70");
    expect(document.querySelectorAll("[data-focused]")).toHaveLength(1);
  });

  it("computes the least scroll for a row", () => {
    expect(offsetForRow(5, 0, 136, 10)).toBe(5 * 68 + 68 - 136);
    expect(offsetForRow(0, 68, 136, 10)).toBe(0);
  });
});

describe("FileRow", () => {
  const menuTexts = () => screen.getAllByRole("menuitem").map((i) => i.textContent);
  const separators = () => screen.getAllByRole("separator").length;

  it.each([
    ["Available", "Edit", ["Edit (keep locked)", "View (read-only)", "History", "Move to...", "Delete"]],
    ["LockedByYou", "Save & Release", ["Discard & Release", "View (read-only)", "History", "Move to...", "Delete"]],
    ["LockedByOther", null, ["Break lock", "View (read-only)", "History", "Move to...", "Delete"]],
    ["LockedExpired", null, ["Break lock", "View (read-only)", "History", "Move to...", "Delete"]],
  ] as const)("%s: primary button %s and the same menu from the button and a right-click", async (status, primary, entries) => {
    const file = aFile({ status, locked_by: "Carol" });
    render(<FileRow file={file} actions={actions()} />);
    const buttons = screen.getAllByRole("button").map((b) => b.textContent || b.getAttribute("aria-label"));
    expect(buttons).toEqual(primary ? [primary, "Actions"] : ["Actions"]);
    await userEvent.click(screen.getByRole("button", { name: "Actions" }));
    expect(menuTexts()).toEqual(entries);
    expect(separators()).toBe(2);
    await userEvent.keyboard("{Escape}");
    fireEvent.contextMenu(document.querySelector("[data-file-row]")!);
    expect(menuTexts()).toEqual(entries);
    expect(separators()).toBe(2);
  });

  it.each(["{Enter}", " ", "{ArrowDown}"])(
    "makes its menus only when first asked: the first %j opens one on its first entry, as later ones do",
    async (key) => {
      render(<FileRow file={aFile()} actions={actions()} />);
      const more = () => screen.getByRole("button", { name: "Actions" });
      expect(more().hasAttribute("aria-haspopup")).toBe(false);
      for (const opening of ["first", "second"]) {
        more().focus();
        await userEvent.keyboard(key);
        expect([opening, menuTexts().length, document.activeElement?.textContent]).toEqual([opening, 5, "Edit (keep locked)"]);
        await userEvent.keyboard("{ArrowDown}");
        expect(document.activeElement?.textContent).toBe("View (read-only)");
        await userEvent.keyboard("{Escape}");
        expect(screen.queryAllByRole("menuitem")).toHaveLength(0);
        expect(more().getAttribute("aria-haspopup")).toBe("menu");
        expect(document.activeElement).toBe(more());
      }
      // A pointer opening after them leaves the focus on the menu, as the menu's own does.
      await userEvent.click(more());
      expect(document.activeElement?.getAttribute("role")).toBe("menu");
    },
  );

  it("hands each choice the row's id", async () => {
    const file = aFile();
    const row_actions = actions();
    render(<FileRow file={file} actions={row_actions} />);
    await userEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(row_actions.onCheckout).toHaveBeenCalledWith(file.file_id, "timed");
    for (const [entry, callback, ...rest] of [
      ["Edit (keep locked)", "onCheckout", "indefinite"],
      ["View (read-only)", "onDownloadCopy"],
      ["History", "onShowHistory"],
      ["Move to...", "onMove"],
      ["Delete", "onDelete"],
    ]) {
      await userEvent.click(screen.getByRole("button", { name: "Actions" }));
      await userEvent.click(screen.getByRole("menuitem", { name: entry }));
      expect(row_actions[callback!]).toHaveBeenLastCalledWith(file.file_id, ...rest);
    }
  });

  it("while busy: both buttons disabled, a spinner for the label, the right-click menu still whole", async () => {
    const file = aFile({ status: "LockedByYou" });
    const row_actions = actions();
    render(<FileRow file={file} actions={row_actions} isBusy />);
    const [primary, more] = screen.getAllByRole("button");
    expect(primary!.hasAttribute("disabled") && more!.hasAttribute("disabled")).toBe(true);
    expect(primary!.textContent).toBe("");
    expect(primary!.querySelector("svg.animate-spin")).not.toBeNull();
    fireEvent.contextMenu(document.querySelector("[data-file-row]")!);
    expect(menuTexts()).toHaveLength(5);
    await userEvent.click(screen.getByRole("menuitem", { name: "Discard & Release" }));
    expect(row_actions.onCancelCheckout).toHaveBeenCalledWith(file.file_id);
  });

  it.each([
    [{ status: "Available" }, false, ["Available"]],
    [{ status: "LockedByYou" }, true, ["You are editing", "Modified"]],
    [{ status: "LockedByOther", locked_by: "sam" }, false, ["SBeing edited by sam"]],
    [{ status: "LockedByOther", locked_by: null }, false, ["SBeing edited by someone"]],
    [{ status: "LockedExpired", locked_by: "Dan" }, false, ["Lock expired (Dan)"]],
    [{ status: "LockedExpired", locked_by: "" }, false, ["Lock expired"]],
  ] as const)("badges of %j, modified %s", (fields, modified, badges) => {
    render(<FileRow file={aFile(fields)} actions={actions()} isModified={modified} />);
    const row = document.querySelector("[data-file-row]")!;
    const found = [...row.querySelectorAll("span[class*='rounded-md border']")].map((b) => b.textContent);
    expect(found).toEqual(badges);
  });

  it("shows the kind, size, version, uploader and time, and marks the first match of the search", () => {
    vi.spyOn(Date, "now").mockReturnValue(Date.parse("2024-06-01T10:05:00Z"));
    const file = aFile({ name: "Project plan plan.XLSX", size: 104_857_600, version: 3, uploaded_by: "Eve" });
    render(<FileRow file={file} actions={actions()} searchQuery="PLAN" />);
    const row = within(document.querySelector<HTMLElement>("[data-file-row]")!);
    expect(row.getByTitle("Project plan plan.XLSX").innerHTML).toMatch(/^Project <mark[^>]*>plan<\/mark> plan\.XLSX$/);
    expect(document.querySelector("[data-file-row] svg")!.getAttribute("class")).toContain("lucide-file-spreadsheet");
    expect(row.getByText("100.0 MB")).toBeTruthy();
    expect(row.getByText("v3")).toBeTruthy();
    // The uploader's name is isolated on its own, without the word before it.
    expect(row.getByText("Eve").tagName).toBe("BDI");
    expect(row.getByText("Eve").parentElement!.textContent).toBe("by Eve");
    expect(row.getByText("5 minutes ago").getAttribute("title")).toMatch(/2024/);
  });

  it("moves its upload time on as time passes, drawn again only when the text changes", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    try {
      vi.setSystemTime(Date.parse("2024-06-01T10:00:51Z"));
      const { unmount } = render(<FileRow file={aFile()} actions={actions()} />);
      const time = () => document.querySelector("[data-file-row] span[title]")!;
      const shown = time();
      const seen = [shown.textContent];
      for (const step of [8_000, 1_000, 60_000, 3_540_000]) {
        await act(async () => void vi.advanceTimersByTime(step));
        seen.push(time().textContent);
      }
      expect(seen).toEqual(["51 seconds ago", "59 seconds ago", "1 minute ago", "2 minutes ago", "1 hour ago"]);
      expect(time()).toBe(shown);
      unmount();
      // The one timer of the page's relative times goes with the last of them.
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
