import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { FileInfo } from "../../lib/core-api";
import { fakeTimers, openBrowser as open, rows, settle, toasts } from "../../test/browser";
import { deferred, fail } from "../../test/fake-core";
import { aFile } from "../../test/files";

const banner = () => screen.queryByText("Connection lost — changes from other users won't appear until reconnected.");
const spinner = () => screen.queryByRole("status", { name: "Loading files" });
/** A folder chip or tab by its label, with the count it shows ("" when none). */
function counted(role: "button" | "tab", label: string) {
  const element = screen.getByRole(role, { name: new RegExp(`^${label}\\d*$`) });
  return { element, count: element.textContent!.slice(label.length), pressed: element.getAttribute("aria-pressed") };
}

describe("refresh", () => {
  it("before the first success: a toast at every failure, the spinner stays, the banner from the third", async () => {
    const pass = fakeTimers();
    const { core } = await open({ list_files: fail("S3 error: S3 operation failed: HTTP 503 — Storage service temporarily unavailable. Please try again.") });
    const kFriendly = "Storage provider is throttling requests — retry in a few seconds.";
    expect(toasts()).toEqual([kFriendly]);
    expect(spinner()).not.toBeNull();
    await pass(60_000);
    expect(toasts()).toContain(kFriendly);
    expect(banner()).toBeNull();
    await pass(60_000);
    expect(banner()).not.toBeNull();
    expect(core.argsOf("list_files")).toHaveLength(3);
    expect(spinner()).not.toBeNull();
    expect(screen.getByText("Not synced")).toBeTruthy();
  });

  it("after a success: no toast; the banner from the third failure in a row, gone with the next success", async () => {
    const pass = fakeTimers();
    const { core } = await open({ list_files: [aFile({ name: "a.txt" })] });
    core.answer("list_files", fail("timeout"));
    for (const expected of [false, false, true]) {
      await pass(60_000);
      expect(!!banner()).toBe(expected);
    }
    expect(toasts()).toEqual([]);
    expect(rows()).toEqual(["a.txt"]);
    const indicator = document.querySelector("[data-sync-indicator]")!;
    expect(indicator.getAttribute("title")).toBe("Last sync failed — data may be stale");
    expect(indicator.textContent).toBe("Synced 3m ago");
    core.answer("list_files", [aFile({ name: "b.txt" })]);
    fireEvent.click(screen.getByRole("button", { name: "Retry now" }));
    await settle();
    expect(banner()).toBeNull();
    expect(rows()).toEqual(["b.txt"]);
    expect(indicator.getAttribute("title")).toBeNull();
  });

  it("a listing that answers the key-data text: its words and way out in place of the banner, no rows left", async () => {
    const kGone =
      "This workspace's key data is gone from the bucket; nothing was written. A member who is still connected puts it back with their next change; only if the bucket was emptied on purpose, reconnect to start a new workspace there.";
    const pass = fakeTimers();
    const { core, disconnected } = await open({ list_files: [aFile({ name: "a.txt" })], disconnect: null });
    core.answer("list_files", fail(kGone));
    for (let i = 0; i < 3; i++) await pass(60_000);
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe(`${kGone}Reconnect`);
    expect(banner()).toBeNull();
    expect(rows()).toEqual([]);
    expect(screen.queryByText("Your vault is empty")).toBeNull();
    expect(toasts()).toEqual([]);
    fireEvent.click(within(alert).getByRole("button", { name: "Reconnect" }));
    await settle();
    expect(core.argsOf("disconnect")).toHaveLength(1);
    expect(disconnected).toHaveBeenCalledTimes(1);
  });

  it("asks with the tag of the listing it holds, and keeps its rows when they are the same", async () => {
    const pass = fakeTimers();
    const listings: Record<string, { tag: string; files: FileInfo[] | null }> = {
      "": { tag: "t1", files: [aFile({ name: "a.txt" })] },
      t1: { tag: "t1", files: null },
    };
    const { core } = await open({ list_files: (args: { since: string }) => listings[args.since] });
    expect(rows()).toEqual(["a.txt"]);
    const indicator = document.querySelector("[data-sync-indicator]")!;
    await pass(60_000);
    expect(core.argsOf("list_files")).toEqual([{ since: "" }, { since: "t1" }]);
    expect(rows()).toEqual(["a.txt"]);
    expect(indicator.textContent).toBe("Synced 0s ago");
    listings.t1 = { tag: "t2", files: [aFile({ name: "b.txt" })] };
    await pass(60_000);
    expect(core.argsOf("list_files").at(-1)).toEqual({ since: "t1" });
    expect(rows()).toEqual(["b.txt"]);
  });

  it("applies a listing only when no later one has been applied", async () => {
    const { core } = await open({ list_files: [aFile({ name: "first.txt" })] });
    const older = deferred<FileInfo[]>();
    const newer = deferred<FileInfo[]>();
    core.answer("list_files", older.answer);
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    core.answer("list_files", newer.answer);
    fireEvent.keyDown(window, { key: "r", ctrlKey: true });
    newer.resolve([aFile({ name: "newer.txt" })]);
    await settle();
    older.resolve([aFile({ name: "older.txt" })]);
    await settle();
    expect(rows()).toEqual(["newer.txt"]);
  });

  it("checks the user's own files for changes, and only those", async () => {
    const mine = aFile({ name: "mine.txt", status: "LockedByYou" });
    const { core } = await open({
      list_files: [aFile({ name: "theirs.txt", status: "LockedByOther" }), mine],
      check_modified_files: [mine.file_id],
    });
    expect(core.argsOf("check_modified_files")).toEqual([{ fileIds: [mine.file_id] }]);
    const row = document.querySelector(`[data-file-row="${mine.file_id}"]`)!;
    expect(row.textContent).toContain("You are editing");
    expect(row.textContent).toContain("Modified");

    core.answer("list_files", [aFile({ status: "Available" })]);
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await settle();
    expect(core.argsOf("check_modified_files")).toHaveLength(1);
  });
});

describe("the stale-lock sweep", () => {
  it.each([
    [1, "Released 1 stale lock (more than 30 days old)."],
    [2, "Released 2 stale locks (more than 30 days old)."],
  ])("%d released: a toast and a refresh", async (count, text) => {
    const pass = fakeTimers();
    const { core } = await open({ cleanup_stale_locks: count });
    await pass(29_999);
    expect(core.argsOf("cleanup_stale_locks")).toEqual([]);
    await pass(1);
    expect(core.argsOf("cleanup_stale_locks")).toEqual([{}]);
    expect(toasts()).toEqual([text]);
    expect(core.argsOf("list_files")).toHaveLength(2);
  });

  it.each([
    ["nothing released", 0],
    ["a failure", fail("Not connected — please connect to your workspace first")],
  ])("%s: silent, no refresh", async (_, answer) => {
    const pass = fakeTimers();
    const { core } = await open({ cleanup_stale_locks: answer });
    await pass(30_000);
    expect(toasts()).toEqual([]);
    expect(core.argsOf("list_files")).toHaveLength(1);
  });

  it("never runs when the browser closes first", async () => {
    const pass = fakeTimers();
    const { core, view } = await open();
    view.unmount();
    await pass(120_000);
    expect(core.argsOf("cleanup_stale_locks")).toEqual([]);
    expect(core.argsOf("list_files")).toHaveLength(1);
  });
});

describe("the tray", () => {
  it("is told an empty list at opening and the user's files after the first listing", async () => {
    const mine = aFile({ name: "mine.txt", status: "LockedByYou" });
    const { core } = await open({ list_files: [aFile(), mine] });
    expect(core.argsOf("update_tray_menu")).toEqual([{ items: [] }, { items: [{ file_id: mine.file_id, name: "mine.txt" }] }]);
  });

  it("checks a file in for tray_checkin and refreshes for tray_refresh", async () => {
    const { core } = await open({ checkin_file: null });
    act(() => core.emit("tray_checkin", "0123456789ab"));
    await settle();
    expect(core.argsOf("checkin_file")).toEqual([{ fileId: "0123456789ab" }]);
    expect(toasts()).toContain("File saved and lock released");
    const before = core.argsOf("list_files").length;
    act(() => core.emit("tray_refresh", null));
    await settle();
    expect(core.argsOf("list_files")).toHaveLength(before + 1);
  });
});

describe("the header", () => {
  it("cycles the theme light, dark, system, light", async () => {
    window.localStorage.setItem("theme", "light");
    await open();
    const button = screen.getByRole("button", { name: "Cycle theme" });
    const seen = [];
    for (let i = 0; i < 4; i++) {
      seen.push(button.getAttribute("title"));
      await userEvent.click(button);
    }
    expect(seen).toEqual([
      "Theme: light (click for dark)",
      "Theme: dark (click for system)",
      "Theme: follow system (click for light)",
      "Theme: light (click for dark)",
    ]);
    expect(window.localStorage.getItem("theme")).toBe("dark");
  });

  it("disconnects without a question when no file is checked out", async () => {
    const { core, disconnected } = await open({ disconnect: null });
    await userEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    await settle();
    expect(core.argsOf("plugin:dialog|confirm")).toEqual([]);
    expect(core.argsOf("disconnect")).toEqual([{}]);
    expect(disconnected).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["declined", false, 0],
    ["confirmed", true, 1],
  ])("with two files checked out asks first: %s", async (_, yes, calls) => {
    const { core, disconnected } = await open({
      list_files: [aFile({ status: "LockedByYou" }), aFile({ status: "LockedByOther" }), aFile({ status: "LockedByYou" })],
      "plugin:dialog|confirm": yes,
      disconnect: null,
    });
    await userEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    await settle();
    expect(core.argsOf("plugin:dialog|confirm")[0]).toMatchObject({
      message: "You have 2 file(s) checked out. Their locks will remain until they expire. Disconnect anyway?",
    });
    expect(core.argsOf("disconnect")).toHaveLength(calls);
    expect(disconnected).toHaveBeenCalledTimes(calls);
    // The tray keeps its check-ins while the workspace stays open, and loses them with it.
    const trayItems = core.argsOf("update_tray_menu").map((a) => (a.items as unknown[]).length);
    expect(trayItems.at(-1)).toBe(yes ? 0 : 2);
  });

  it("stays, silently, when disconnecting fails", async () => {
    const { disconnected } = await open({ disconnect: fail("boom") });
    await userEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    await settle();
    expect(disconnected).not.toHaveBeenCalled();
    expect(toasts()).toEqual([]);
  });
});

describe("folders", () => {
  const listing = [
    ...Array.from({ length: 3 }, () => aFile()),
    ...Array.from({ length: 5 }, () => aFile({ folder: "Invoices" })),
  ];

  it("counts the root's own files, each folder's, and all of them on the tab", async () => {
    await open({ list_files: listing, list_folders: ["Invoices"] });
    expect(counted("button", "All Files").count).toBe("3");
    expect(counted("button", "Invoices").count).toBe("5");
    expect(counted("tab", "Files").count).toBe("8");
  });

  it("makes a new folder in the page only, selects it, and refuses a bad name with the dialog left open", async () => {
    const { core } = await open({ list_files: listing, list_folders: ["Invoices"] });
    await userEvent.click(screen.getByRole("button", { name: "Create new folder" }));
    const field = screen.getByRole("textbox", { name: "Folder name" });
    await userEvent.type(field, "..{Enter}");
    expect(toasts()).toEqual(['Folder name cannot be "." or begin with ".."']);
    expect(screen.getByRole("dialog", { name: "New Folder" })).toBeTruthy();
    await userEvent.clear(field);
    await userEvent.type(field, "  Archive {Enter}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(toasts()).toContain('Folder "Archive" created');
    expect(counted("button", "Archive")).toMatchObject({ count: "0", pressed: "true" });
    expect(screen.getByRole("heading", { name: '"Archive" is empty' })).toBeTruthy();
    expect(core.calls.map((c) => c.cmd)).not.toContain("move_file");
  });

  it("deleting a folder whose two files include a refused one keeps the folder and refreshes", async () => {
    const free = aFile({ name: "free.txt", folder: "Old" });
    const held = aFile({ name: "held.txt", folder: "Old", status: "LockedByOther", locked_by: "Carol" });
    const { core } = await open({
      list_files: [free, held],
      list_folders: ["Old"],
      delete_file: ({ fileId }: Record<string, unknown>) => {
        if (fileId === held.file_id) throw "Cannot delete — file is being edited by Carol";
        return null;
      },
    });
    await userEvent.click(counted("button", "Old").element);
    await userEvent.click(screen.getByRole("button", { name: "Delete folder Old" }));
    const dialog = screen.getByRole("dialog", { name: "Delete Folder" });
    expect(dialog.textContent).toContain('"Old" contains 2 file(s). What would you like to do?');
    const refreshes = core.argsOf("list_files").length;
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete all files" }));
    await settle();
    expect(core.argsOf("delete_file")).toEqual([{ fileId: free.file_id }, { fileId: held.file_id }]);
    expect(toasts()).toEqual([
      "Failed to delete held.txt: Cannot delete — file is being edited by Carol",
      "Deleted 1 of 2 file(s)",
      "1 file(s) could not be processed. Check locked files.",
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(counted("button", "Old")).toMatchObject({ count: "2", pressed: "true" });
    expect(core.argsOf("list_files")).toHaveLength(refreshes + 1);
  });

  it("removes an empty folder without the core", async () => {
    const { core } = await open({ list_files: [aFile()], list_folders: ["Empty"] });
    await userEvent.click(screen.getByRole("button", { name: "Delete folder Empty" }));
    expect(screen.getByRole("dialog").textContent).toContain('Remove the folder "Empty"?');
    await userEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(screen.queryByRole("button", { name: /^Empty/ })).toBeNull();
    expect(core.calls.map((c) => c.cmd)).not.toContain("delete_file");
  });
});

describe("search and sort", () => {
  it("marks the match, says when nothing matches, and sorts from the menu", async () => {
    await open({
      list_files: [aFile({ name: "Project plan plan.txt", size: 1 }), aFile({ name: "big.bin", size: 9 })],
    });
    const search = screen.getByRole("searchbox", { name: "Search files" });
    expect(search.getAttribute("placeholder")).toBe("Search files... (Ctrl+K)");
    await userEvent.type(search, "PLAN");
    expect([...document.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["plan"]);
    await userEvent.type(search, "x");
    expect(screen.getByText('No files match "PLANx"')).toBeTruthy();
    await userEvent.clear(search);
    expect(rows()).toEqual(["big.bin", "Project plan plan.txt"]);
    await userEvent.click(screen.getByRole("button", { name: "Sort" }));
    expect(screen.getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["Name •", "Date", "Size", "Status"]);
    await userEvent.click(screen.getByRole("menuitem", { name: "Size" }));
    expect(rows()).toEqual(["big.bin", "Project plan plan.txt"]);
  });
});

describe("the keyboard", () => {
  const focused = () => document.querySelector("[data-focused]")?.querySelector("[title]")?.textContent ?? null;

  it("moves the focus with arrows, Home and End, not while typing; Escape clears focus, then the search", async () => {
    await open({ list_files: ["a", "b", "c"].map((n) => aFile({ name: `${n}.txt` })) });
    const user = userEvent.setup();
    await user.keyboard("{ArrowUp}");
    expect(focused()).toBe("c.txt");
    await user.keyboard("{Home}{ArrowDown}");
    expect(focused()).toBe("b.txt");
    await user.keyboard("{End}{ArrowDown}");
    expect(focused()).toBe("c.txt");
    const search = screen.getByRole("searchbox");
    await user.type(search, "txt{ArrowUp}");
    expect(focused()).toBe("c.txt");
    await user.keyboard("{Escape}");
    expect(focused()).toBeNull();
    expect((search as HTMLInputElement).value).toBe("txt");
    await user.keyboard("{Escape}");
    expect((search as HTMLInputElement).value).toBe("");
    expect(document.activeElement).not.toBe(search);
  });

  it("Escape closes the shortcuts dialog, or any other, before it clears the focus", async () => {
    const { core } = await open({ list_files: [aFile({ name: "a.txt" })] });
    const user = userEvent.setup();
    await user.keyboard("{ArrowDown}{Control>}?{/Control}");
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe("a.txt");
    await user.click(screen.getByRole("button", { name: "Create new folder" }));
    // Keys in the dialog are the dialog's: Enter on its button does nothing to the file.
    await user.keyboard("{ArrowDown}");
    screen.getByRole("button", { name: "Cancel" }).focus();
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    screen.getByRole("button", { name: "Cancel" }).dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(false);
    expect(core.argsOf("checkout_file")).toEqual([]);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe("a.txt");
    await user.keyboard("{Escape}");
    expect(focused()).toBeNull();
  });

  it("holds the focus at the last row when the list shrinks", async () => {
    await open({ list_files: ["a", "ab", "abc"].map((n) => aFile({ name: n })) });
    const user = userEvent.setup();
    await user.keyboard("{End}");
    expect(focused()).toBe("abc");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "ab" } });
    expect(focused()).toBe("abc");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "b" } });
    expect(focused()).toBe("abc");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "zz" } });
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    expect(focused()).toBeNull();
  });

  it.each([
    ["LockedExpired", "checkout_file", { lockType: "timed" }],
    ["Available", "checkout_file", { lockType: "timed" }],
    ["LockedByYou", "checkin_file", {}],
  ] as const)("Enter on a %s file runs %s", async (status, cmd, extra) => {
    const file = aFile({ status });
    const { core } = await open({ list_files: [file], checkout_file: "/ws/x.txt", reveal_file: null, checkin_file: null });
    await userEvent.keyboard("{ArrowDown}{Enter}");
    await settle();
    expect(core.argsOf(cmd)).toEqual([{ fileId: file.file_id, ...extra }]);
  });

  it("Enter on a button or menu entry with a row focused is the control's alone", async () => {
    const files = ["a", "b"].map((n) => aFile({ name: `${n}.txt` }));
    const { core } = await open({ list_files: files, checkout_file: "/ws/a.txt", reveal_file: null });
    const user = userEvent.setup();
    await user.keyboard("{ArrowDown}");
    expect(focused()).toBe("a.txt");
    screen.getByRole("button", { name: "Refresh" }).focus();
    await user.keyboard("{Enter}");
    await settle();
    expect(core.argsOf("list_files")).toHaveLength(2);
    const other = document.querySelector(`[data-file-row="${files[1]!.file_id}"]`)!;
    within(other as HTMLElement).getByRole("button", { name: "Actions" }).focus();
    await user.keyboard("{Enter}");
    await settle();
    expect(screen.getByRole("menuitem", { name: "Edit (keep locked)" })).toBeTruthy();
    await user.keyboard("{Enter}");
    await settle();
    expect(core.argsOf("checkout_file")).toEqual([{ fileId: files[1]!.file_id, lockType: "indefinite" }]);
  });

  it.each([
    ["r", "a refresh"],
    ["R", "a refresh"],
  ])("Ctrl+%s is %s, and the web view's own handling is suppressed", async (key) => {
    const { core } = await open();
    const event = new KeyboardEvent("keydown", { key, ctrlKey: true, cancelable: true });
    act(() => void window.dispatchEvent(event));
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(core.argsOf("list_files")).toHaveLength(2);
  });

  it("leaves keys it does not handle alone, and Escape too", async () => {
    await open();
    for (const init of [{ key: "x", ctrlKey: true }, { key: "Escape" }, { key: "ArrowDown" }]) {
      const event = new KeyboardEvent("keydown", { ...init, cancelable: true });
      window.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(false);
    }
  });
});

describe("Who's Editing", () => {
  it("lists every held file of the workspace with its holder", async () => {
    await open({
      list_files: [
        aFile({ name: "free.txt" }),
        aFile({ name: "mine.txt", status: "LockedByYou", locked_by: "Alice" }),
        aFile({ name: "plan.txt", folder: "docs", status: "LockedByOther", locked_by: "  carol " }),
        aFile({ name: "old.txt", status: "LockedExpired", locked_by: null }),
      ],
    });
    const tab = counted("tab", "Who's Editing");
    expect(tab.count).toBe("3");
    await userEvent.click(tab.element);
    const lines = [...document.querySelectorAll("[data-editor-row]")].map((r) => r.textContent);
    expect(lines).toEqual([
      "Ymine.txtYou · EditingSave & Release",
      "Cplan.txt  carol  · EditingBreak lock",
      "?old.txtSomeone · Lock expiredBreak lock",
    ]);
  });
});

describe("member-written texts", () => {
  const kHidden = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
  /** Every text and attribute of the page that holds a hidden character as it is. */
  function hiddenCharactersDrawn(): string[] {
    const found: string[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node: Node | null = walker.currentNode; node; node = walker.nextNode()) {
      if (node instanceof Text && kHidden.test(node.data)) found.push(`text ${JSON.stringify(node.data)}`);
      if (node instanceof Element) {
        for (const a of node.attributes) if (kHidden.test(a.value)) found.push(`${node.tagName} ${a.name}=${JSON.stringify(a.value)}`);
      }
    }
    return found;
  }

  it("reach the list, folder bar, badges, Who's Editing, dialogs and toasts only as markers", async () => {
    const listing = [
      aFile({ name: "invoice_2026\u202Efdp.sh", status: "LockedByOther", locked_by: "\u200BAlice" }),
      aFile({ name: "re\u200Bport.pdf", uploaded_by: "Bea\u2066" }),
      aFile({ name: "a\nb.txt", folder: "Q\u202E1", status: "LockedExpired", locked_by: "Carol\u0085" }),
    ];
    const { core } = await open({
      list_files: listing,
      list_folders: ["Q\u202E1"],
      delete_file: fail("Cannot delete — file is being edited by Carol\u0085"),
    });
    expect(hiddenCharactersDrawn()).toEqual([]);
    expect(rows()).toEqual(["invoice_2026U+202Efdp.sh", "reU+200Bport.pdf"]);

    await userEvent.click(screen.getByRole("button", { name: "Delete folder Q[U+202E]1" }));
    expect(screen.getByRole("dialog").textContent).toContain('"QU+202E1" contains 1 file(s).');
    expect(hiddenCharactersDrawn()).toEqual([]);
    await userEvent.click(screen.getByRole("button", { name: "Delete all files" }));
    await settle();
    expect(toasts()).toEqual(["Failed to delete aU+000Ab.txt: Cannot delete — file is being edited by CarolU+0085"]);

    act(() => core.emit("upload_progress", { completed: 1, total: 3, current_file: "x\u2028y", skipped: 0, failed: 0 }));
    act(() => core.emit("upload_batch_outcome", { kind: "rejected", name: "z\u200D.txt", reason: "invalid file name: z\u200D.txt" }));
    await settle();
    expect(toasts().at(-1)).toContain("xU+2028y");
    expect(hiddenCharactersDrawn()).toEqual([]);
    const counts = { uploaded: 0, blob_reused: 0, skipped_duplicate: 0, skipped_name_conflict: 0, rejected: 1, failed: 0 };
    act(() => core.emit("upload_batch_finished", { progress: { completed: 1, total: 3, current_file: "x\u2028y", skipped: 0, failed: 0 }, counts, error: null, running: 0 }));
    await settle();
    expect(screen.getByRole("list", { name: "Problems" }).textContent).toBe("zU+200D.txtinvalid file name: zU+200D.txt");
    expect(hiddenCharactersDrawn()).toEqual([]);
    await userEvent.click(screen.getAllByRole("button", { name: "Close" })[0]!);

    await userEvent.click(counted("tab", "Who's Editing").element);
    expect([...document.querySelectorAll("[data-editor-row]")].map((r) => r.textContent)).toEqual([
      "[invoice_2026U+202Efdp.shU+200BAlice · EditingBreak lock",
      "CaU+000Ab.txtCarolU+0085 · Lock expiredBreak lock",
    ]);
    expect(hiddenCharactersDrawn()).toEqual([]);
  });
});
