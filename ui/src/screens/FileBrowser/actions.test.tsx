import { act, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { FileInfo } from "../../lib/core-api";
import { fakeTimers, openBrowser, settle, shownToasts, toasts } from "../../test/browser";
import { deferred, fail, type Answer } from "../../test/fake-core";
import { aFile } from "../../test/files";
import { formatDatetime } from "../../lib/intl-time";

const kThrottled = "S3 error: HTTP 503 — Service Unavailable";
const kThrottledFriendly = "Storage provider is throttling requests — retry in a few seconds.";

const row = (file: FileInfo) => document.querySelector<HTMLElement>(`[data-file-row="${file.file_id}"]`)!;
const dialog = () => screen.queryByRole("dialog");

async function choose(file: FileInfo, item: string) {
  await userEvent.click(within(row(file)).getByRole("button", { name: "Actions" }));
  await userEvent.click(screen.getByRole("menuitem", { name: item }));
}

/** The toasts' titles and, after a line break, their descriptions (no buttons). */
const titles = () =>
  shownToasts().map((t) =>
    [t.querySelector("[data-title]")?.textContent, t.querySelector("[data-description]")?.textContent].filter(Boolean).join("\n"),
  );
/** The labelled buttons of the toast with this title. */
function toastButtons(title: string) {
  const toast = shownToasts().find((t) => t.querySelector("[data-title]")?.textContent === title);
  return toast ? [...toast.querySelectorAll("button")].map((b) => b.textContent).filter((b) => b !== "") : null;
}
function toastButton(title: string, label: string) {
  const toast = shownToasts().find((t) => t.querySelector("[data-title]")?.textContent === title)!;
  return [...toast.querySelectorAll("button")].find((b) => b.textContent === label)!;
}

describe("the file actions", () => {
  const available = aFile({ name: "plan.txt" });
  const mine = aFile({ name: "mine.txt", status: "LockedByYou", locked_by: "Alice" });
  const theirs = aFile({ name: "theirs.txt", status: "LockedByOther", locked_by: "Bob", folder: "" });
  const listing = [available, mine, theirs];

  interface Case {
    run: () => Promise<void>;
    cmd: string;
    args: Record<string, unknown>;
    reply: Answer;
    toast: string;
    refresh: boolean;
    reveal?: string;
  }
  const kCases: Record<string, Case> = {
    "Edit": {
      run: () => userEvent.click(within(row(available)).getByRole("button", { name: "Edit" })),
      cmd: "checkout_file",
      args: { fileId: available.file_id, lockType: "timed" },
      reply: "/home/a/.varnholt/plan.txt",
      toast: "File ready to edit at /home/a/.varnholt/plan.txt",
      refresh: true,
      reveal: "/home/a/.varnholt/plan.txt",
    },
    "Edit (keep locked)": {
      run: () => choose(available, "Edit (keep locked)"),
      cmd: "checkout_file",
      args: { fileId: available.file_id, lockType: "indefinite" },
      reply: "/w/plan.txt",
      toast: "File ready to edit at /w/plan.txt",
      refresh: true,
      reveal: "/w/plan.txt",
    },
    "Save & Release": {
      run: () => userEvent.click(within(row(mine)).getByRole("button", { name: "Save & Release" })),
      cmd: "checkin_file",
      args: { fileId: mine.file_id },
      reply: null,
      toast: "File saved and lock released",
      refresh: true,
    },
    "Discard & Release": {
      run: () => choose(mine, "Discard & Release"),
      cmd: "cancel_checkout_file",
      args: { fileId: mine.file_id },
      reply: null,
      toast: "Lock released, changes discarded",
      refresh: true,
    },
    "View (read-only)": {
      run: () => choose(theirs, "View (read-only)"),
      cmd: "download_copy_file",
      args: { fileId: theirs.file_id },
      reply: "/w/.readonly/theirs.txt",
      toast: "Saved to /w/.readonly/theirs.txt",
      refresh: false,
      reveal: "/w/.readonly/theirs.txt",
    },
    "Break lock": {
      run: async () => {
        await choose(theirs, "Break lock");
        await userEvent.type(screen.getByRole("textbox", { name: "Reason" }), " Bob is away ");
        await userEvent.click(screen.getByRole("button", { name: "Break Lock" }));
      },
      cmd: "force_unlock_file",
      // As typed, blanks included: the core cleans it.
      args: { fileId: theirs.file_id, reason: " Bob is away " },
      reply: null,
      toast: "Lock broken",
      refresh: true,
    },
    "Move to...": {
      run: async () => {
        await choose(available, "Move to...");
        await userEvent.click(screen.getByRole("option", { name: /Invoices/ }));
        await userEvent.click(screen.getByRole("button", { name: "Move" }));
      },
      cmd: "move_file",
      args: { fileId: available.file_id, newFolder: "Invoices" },
      reply: null,
      toast: "File moved",
      refresh: true,
    },
    "Delete": {
      run: async () => {
        await choose(available, "Delete");
        await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
      },
      cmd: "delete_file",
      args: { fileId: available.file_id },
      reply: null,
      toast: "File deleted",
      refresh: true,
    },
  };

  it.each(Object.keys(kCases))("%s: the command, its toast, the reveal and the refresh", async (name) => {
    const c = kCases[name]!;
    const { core } = await openBrowser({ list_files: listing, list_folders: ["Invoices"], [c.cmd]: c.reply, reveal_file: null });
    const listings = core.argsOf("list_files").length;
    await c.run();
    await settle();
    expect(core.argsOf(c.cmd)).toEqual([c.args]);
    expect(toasts()).toEqual([c.toast]);
    expect(core.argsOf("reveal_file")).toEqual(c.reveal ? [{ path: c.reveal }] : []);
    expect(core.argsOf("list_files").length - listings).toBe(c.refresh ? 1 : 0);
    expect(dialog()).toBeNull();
    // Nothing of it is asked: a working copy that is not modified is released as it is.
    expect(core.argsOf("plugin:dialog|confirm")).toEqual([]);
  });

  it("Discard & Release of a modified copy asks first: Cancel keeps the copy, Discard changes discards it", async () => {
    const edited = aFile({ name: "edit\u202Egnp.txt", status: "LockedByYou", locked_by: "Alice" });
    const { core } = await openBrowser({
      list_files: [edited],
      check_modified_files: [edited.file_id],
      cancel_checkout_file: null,
      "plugin:dialog|confirm": false,
    });
    expect(within(row(edited)).getByText("Modified")).toBeTruthy();
    await choose(edited, "Discard & Release");
    await settle();
    expect(core.argsOf("plugin:dialog|confirm")).toEqual([
      {
        // The name's hidden characters as markers, the name isolated from the question around it.
        message: "Discard your changes to \u2068edit[U+202E]gnp.txt\u2069? This cannot be undone.",
        options: { title: "Varnholt", kind: "warning", okLabel: "Discard changes", destructive: true },
      },
    ]);
    expect([core.argsOf("cancel_checkout_file"), toasts()]).toEqual([[], []]);
    core.answer("plugin:dialog|confirm", true);
    await choose(edited, "Discard & Release");
    await settle();
    expect(core.argsOf("cancel_checkout_file")).toEqual([{ fileId: edited.file_id }]);
    expect(toasts()).toEqual(["Lock released, changes discarded"]);
  });

  it.each(Object.keys(kCases))("%s: a failure shows the friendly text and refreshes nothing but a check-in", async (name) => {
    const c = kCases[name]!;
    const { core } = await openBrowser({ list_files: listing, list_folders: ["Invoices"], [c.cmd]: fail(kThrottled), reveal_file: null });
    const listings = core.argsOf("list_files").length;
    await c.run();
    await settle();
    expect(toasts().map((t) => t?.replace(/Close toast$/, ""))).toEqual([kThrottledFriendly]);
    expect(core.argsOf("reveal_file")).toEqual([]);
    expect(core.argsOf("list_files")).toHaveLength(listings + (c.cmd === "checkin_file" ? 1 : 0));
  });

  it("a refused check-in is shown whole with its time as the page writes times, stays, and the row turns at once", async () => {
    const refusal =
      "Your lock was broken by Bob; Bob has had the file checked out since 2026-12-16T20:02:33.341777595Z. " +
      "Your changes were not checked in and are still in your working copy.";
    const taken = { ...mine, status: "LockedByOther" as const, locked_by: "Bob" };
    const pass = fakeTimers();
    const { core } = await openBrowser({ list_files: listing, checkin_file: fail(refusal) });
    core.answer("list_files", [available, taken, theirs]);
    fireEvent.click(within(row(mine)).getByRole("button", { name: "Save & Release" }));
    await settle();
    const [shown] = shownToasts();
    const title = shown!.querySelector("[data-title]")!;
    expect(title.textContent).toBe(refusal.replace("2026-12-16T20:02:33.341777595Z", formatDatetime("2026-12-16T20:02:33Z")));
    expect(title.querySelector(".line-clamp-3")).toBeNull();
    expect(within(row(mine)).queryByRole("button", { name: "Save & Release" })).toBeNull();
    expect(within(row(mine)).getByText(/Being edited by/)).toBeTruthy();
    await pass(60_000);
    expect(titles()).toEqual([title.textContent]);
    fireEvent.click(within(shown!).getByRole("button", { name: "Close toast" }));
    await pass(1_000);
    expect(titles()).toEqual([]);
  });

  it("a refused check-out that says what to do is shown whole and stays until closed; its path whole too", async () => {
    const path = "/home/ann/.varnholt/" + "a-rather-long-folder-name/".repeat(4) + "plan.txt";
    const refusal = `The file at '${path}' has changes that were never checked in. Move or rename it, then check out again.`;
    const pass = fakeTimers();
    await openBrowser({ list_files: listing, checkout_file: fail(refusal) });
    fireEvent.click(within(row(available)).getByRole("button", { name: "Edit" }));
    await settle();
    const [shown] = shownToasts();
    const title = shown!.querySelector("[data-title]")!;
    expect(title.textContent).toBe(refusal);
    expect(title.querySelector(".line-clamp-3")).toBeNull();
    expect([...title.querySelectorAll("bdi")].map((b) => b.textContent)).toEqual([path]);
    await pass(60_000);
    expect(titles()).toEqual([refusal]);
    fireEvent.click(within(shown!).getByRole("button", { name: "Close toast" }));
    await pass(1_000);
    expect(titles()).toEqual([]);
  });

  it("awaits the reveal before refreshing; a failed reveal follows the success toast and still refreshes", async () => {
    const reveal = deferred();
    const { core } = await openBrowser({ list_files: listing, checkout_file: "/w/plan.txt", reveal_file: reveal.answer });
    const listings = core.argsOf("list_files").length;
    await userEvent.click(within(row(available)).getByRole("button", { name: "Edit" }));
    await settle();
    expect(core.argsOf("list_files")).toHaveLength(listings);
    reveal.reject("The name org.freedesktop.FileManager1 was not provided by any .service files");
    await settle();
    expect(toasts()).toEqual(["File ready to edit at /w/plan.txt", "The name org.freedesktop.FileManager1 was not provided by any .service files"]);
    // The path whole, wrapped where it does not fit: never cut.
    expect(shownToasts()[0]!.querySelector("bdi")!.className).not.toContain("truncate");
    expect(core.argsOf("list_files")).toHaveLength(listings + 1);
  });

  it("sends one check-out for two quick clicks, and disables the row while it runs", async () => {
    const checkout = deferred<string>();
    const { core } = await openBrowser({ list_files: listing, checkout_file: checkout.answer, reveal_file: null });
    const edit = within(row(available)).getByRole("button", { name: "Edit" });
    fireEvent.click(edit);
    fireEvent.click(edit);
    await settle();
    expect(core.argsOf("checkout_file")).toHaveLength(1);
    expect(within(row(available)).getByRole("button", { name: "Edit" })).toHaveProperty("disabled", true);
    checkout.resolve("/w/plan.txt");
    await settle();
    expect(within(row(available)).getByRole("button", { name: "Edit" })).toHaveProperty("disabled", false);
  });

  it("after the browser closed, a finished check-out shows nothing and reveals nothing", async () => {
    const checkout = deferred<string>();
    const { core, close } = await openBrowser({ list_files: listing, checkout_file: checkout.answer, reveal_file: null });
    await userEvent.click(within(row(available)).getByRole("button", { name: "Edit" }));
    await close();
    checkout.resolve("/w/plan.txt");
    await settle();
    expect(toasts()).toEqual([]);
    expect(core.argsOf("reveal_file")).toEqual([]);
    expect(core.argsOf("cancel_checkout_file")).toEqual([]);
  });
});

describe("the lock conflict", () => {
  const file = aFile({ name: "report.xlsx" });

  it.each<[string, string, string, string[]]>([
    ["a lock object exists: plain error", "File is already locked", "File is already locked", []],
    ["the race names the holder, parentheses kept", "File is locked by Alice (Acme) (race condition)", "Alice (Acme) has this file checked out", ["Force unlock", "Wait & retry"]],
  ])("%s", async (_, reply, text, buttons) => {
    const { core } = await openBrowser({ list_files: [file], checkout_file: fail(reply) });
    const listings = core.argsOf("list_files").length;
    await userEvent.click(within(row(file)).getByRole("button", { name: "Edit" }));
    await settle();
    expect(titles()).toEqual([text]);
    expect(toastButtons(text)).toEqual(buttons);
    // The row learns at once who holds the file.
    expect(core.argsOf("list_files")).toHaveLength(listings + 1);
  });

  it("stays 10 seconds; Force unlock opens the break-lock dialog with an empty reason", async () => {
    const pass = fakeTimers();
    await openBrowser({ list_files: [file], checkout_file: fail("File is locked by Bob (race condition)") });
    fireEvent.click(within(row(file)).getByRole("button", { name: "Edit" }));
    await settle();
    await pass(9_000);
    expect(titles()).toEqual(["Bob has this file checked out"]);
    await pass(1_500);
    expect(titles()).toEqual([]);

    fireEvent.click(within(row(file)).getByRole("button", { name: "Edit" }));
    await settle();
    fireEvent.click(toastButton("Bob has this file checked out", "Force unlock"));
    await settle();
    expect(screen.getByRole("dialog", { name: "Break Lock" })).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Reason" })).toHaveProperty("value", "");
  });

  /**
   * A check-out that lost a race, then "Wait & retry"; the listing holds the file as `status` says
   * for the time since the click (null: not listed, "fail": the listing fails). The check-out after
   * the wait answers `checkout`.
   */
  async function waiting(status: (ms: number) => FileInfo["status"] | null | "fail", checkout: Answer = "/w/report.xlsx") {
    let clicked: number | null = null;
    let first = true;
    const opened = await openBrowser({
      list_files: () => {
        const s = clicked === null ? "Available" : status(Date.now() - clicked);
        if (s === "fail") throw "Connection failed: dns error";
        return s === null ? [] : [{ ...file, status: s }];
      },
      checkout_file: (args: Record<string, unknown>) => {
        if (first) {
          first = false;
          throw "File is locked by Bob (race condition)";
        }
        return typeof checkout === "function" ? checkout(args) : checkout;
      },
      reveal_file: null,
    });
    await choose(file, "Edit (keep locked)");
    await settle();
    const pass = fakeTimers();
    clicked = Date.now();
    fireEvent.click(toastButton("Bob has this file checked out", "Wait & retry"));
    await settle();
    return { ...opened, pass };
  }

  it("polls every 5 seconds and checks out right after the poll that finds the file free", async () => {
    // Held at the first poll, a failed listing at the second, free at the third.
    const { core, pass } = await waiting((ms) => (ms < 9_000 ? "LockedByOther" : ms < 14_000 ? "fail" : "Available"));
    expect(titles()).toEqual(["Watching for the lock to release…"]);
    await pass(5_000);
    await pass(5_000);
    expect(core.argsOf("checkout_file")).toHaveLength(1);
    await pass(5_000);
    await pass(40); // the loading toast was removed: it goes two frames later
    expect(core.argsOf("checkout_file")).toEqual([
      { fileId: file.file_id, lockType: "indefinite" },
      { fileId: file.file_id, lockType: "indefinite" },
    ]);
    expect(titles()).toEqual(["The file is free now — checking it out.", "File ready to edit at /w/report.xlsx"]);
  });

  it("gives up after 10 minutes, also when the file left the listing", async () => {
    const { core, pass } = await waiting(() => null);
    for (let i = 0; i < 119; i++) await pass(5_000);
    expect(titles()).toContain("Watching for the lock to release…");
    await pass(5_000);
    await pass(40);
    expect(titles()).toEqual(["Stopped waiting after 10 minutes. Try again whenever you're ready."]);
    expect(core.argsOf("checkout_file")).toHaveLength(1);
  });

  it("ends with the browser: the loading toast goes and no listing follows", async () => {
    const { core, pass, close } = await waiting(() => "LockedByOther");
    await pass(5_000);
    expect(titles()).toEqual(["Watching for the lock to release…"]);
    await close();
    const listings = core.argsOf("list_files").length;
    await pass(5_000);
    await pass(40);
    expect(titles()).toEqual([]);
    await pass(20_000);
    expect(core.argsOf("list_files")).toHaveLength(listings);
  });

  it("a wait that finds the file free while a manual check-out runs does not check out again", async () => {
    const manual = deferred<string>();
    const { core, pass } = await waiting(() => "Available", manual.answer);
    fireEvent.click(within(row(file)).getByRole("button", { name: "Edit" }));
    await settle();
    expect(core.argsOf("checkout_file")).toHaveLength(2);
    await pass(5_000);
    expect(titles()).toContain("The file is free now — checking it out.");
    expect(core.argsOf("checkout_file")).toHaveLength(2);
    manual.resolve("/w/report.xlsx");
    await settle();
    expect(core.argsOf("checkout_file")).toHaveLength(2);
    expect(titles()).toContain("File ready to edit at /w/report.xlsx");
  });
});

describe("the file dialogs", () => {
  const file = aFile({ name: "notes.md", folder: "Invoices", status: "LockedByOther", locked_by: "Bob" });

  it("break lock: blank keeps the button disabled, the field stops at 200 units without splitting a pair", async () => {
    await openBrowser({ list_files: [file], list_folders: ["Invoices"] });
    await userEvent.click(screen.getByRole("button", { name: /^Invoices/ }));
    await choose(file, "Break lock");
    const field = screen.getByRole("textbox", { name: "Reason" });
    const button = screen.getByRole("button", { name: "Break Lock" });
    await userEvent.type(field, "   ");
    expect(button).toHaveProperty("disabled", true);
    await userEvent.clear(field);
    fireEvent.change(field, { target: { value: "a".repeat(199) + "\u{1F600}" } });
    expect(field).toHaveProperty("value", "a".repeat(199));
    fireEvent.change(field, { target: { value: "b".repeat(250) } });
    expect(field).toHaveProperty("value", "b".repeat(200));
    expect(document.querySelector("[data-reason-count]")!.textContent).toBe("200/200");
    expect(button).toHaveProperty("disabled", false);
    // Closing clears the reason; opening again starts empty.
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await choose(file, "Break lock");
    expect(screen.getByRole("textbox", { name: "Reason" })).toHaveProperty("value", "");
  });

  it.each<[string, string, string]>([
    ["at the root", "", "Are you sure you want to permanently delete notes.md? This removes"],
    ["in a folder", "Invoices", 'Are you sure you want to permanently delete notes.md from "Invoices"? This removes'],
  ])("delete names the file %s", async (_, folder, text) => {
    const f = { ...file, folder };
    await openBrowser({ list_files: [f], list_folders: ["Invoices"] });
    if (folder) await userEvent.click(screen.getByRole("button", { name: /^Invoices/ }));
    await choose(f, "Delete");
    expect(screen.getByRole("dialog", { name: "Delete File" }).textContent).toContain(text);
  });

  it("move opens on the file's own folder with Move disabled until another is chosen", async () => {
    await openBrowser({ list_files: [file], list_folders: ["Archive", "Invoices"] });
    await userEvent.click(screen.getByRole("button", { name: /^Invoices/ }));
    await choose(file, "Move to...");
    expect(screen.getByRole("dialog", { name: "Move “notes.md”" })).toBeTruthy();
    const options = screen.getAllByRole("option");
    expect(options.map((o) => [o.textContent, o.getAttribute("aria-selected")])).toEqual([
      ["All Files (root)", "false"],
      ["Archive", "false"],
      ["Invoices(current)", "true"],
    ]);
    expect(screen.getByRole("button", { name: "Move" })).toHaveProperty("disabled", true);
    await userEvent.click(options[0]!);
    expect(screen.getByRole("button", { name: "Move" })).toHaveProperty("disabled", false);
  });

  it("history: newest first with reasons; a failed read shows the empty history and no toast", async () => {
    const entries = [
      { file_id: file.file_id, action: "locked", by: "Bob", at: "2024-06-01T09:00:00Z", lock_type: "timed", expires_at: "2024-06-01T17:00:00Z" },
      { file_id: file.file_id, action: "force_unlocked", by: "Alice", at: "2024-06-01T10:30:00.5Z", reason: "Bob is away" },
      { file_id: file.file_id, action: "unlocked", by: "Carol", at: "2024-06-01T10:30:00Z" },
    ];
    const { core } = await openBrowser({ list_files: [{ ...file, folder: "" }], get_file_history: entries });
    await choose(file, "History");
    await settle();
    expect(screen.getByRole("dialog", { name: "History: notes.md" })).toBeTruthy();
    const items = [...document.querySelectorAll("[data-activity]")];
    expect(items.map((i) => i.getAttribute("data-activity"))).toEqual(["force_unlocked", "unlocked", "locked"]);
    expect(items[0]!.textContent).toContain("Lock broken");
    expect(items[0]!.textContent).toContain("Alice on notes.md");
    expect(items[0]!.textContent).toContain("Reason: Bob is away");
    await userEvent.keyboard("{Escape}");
    core.answer("get_file_history", fail(kThrottled));
    await choose(file, "History");
    await settle();
    expect(screen.getByText("No history for this file.")).toBeTruthy();
    expect(toasts()).toEqual([]);
  });
});

describe("uploads and drops", () => {
  const listing = [aFile({ name: "a.txt" }), aFile({ name: "b.txt", folder: "Invoices" })];

  it.each<[string, string, Answer, Record<string, unknown>, string]>([
    ["Upload File at the root", "Upload File", "0123456789ab", { filePath: "/home/a/x.txt" }, "File uploaded"],
    ["Upload Folder at the root", "Upload Folder", ["1", "2"], { folderPath: "/home/a/x.txt", recursive: true }, "Uploaded 2 file(s)"],
  ])("%s", async (_, button, reply, args, text) => {
    const cmd = button === "Upload File" ? "upload_file" : "upload_folder";
    const { core } = await openBrowser({ list_files: listing, "plugin:dialog|open": "/home/a/x.txt", [cmd]: reply });
    const listings = core.argsOf("list_files").length;
    await userEvent.click(screen.getAllByRole("button", { name: button })[0]!);
    await settle();
    expect(core.argsOf("plugin:dialog|open")).toEqual([
      { options: button === "Upload File" ? {} : { directory: true, title: "Select folder to upload" } },
    ]);
    expect(core.argsOf(cmd)).toEqual([args]);
    expect(toasts()).toEqual([text]);
    expect(core.argsOf("list_files")).toHaveLength(listings + 1);
  });

  it.each(["Upload File", "Upload Folder", "Backup All"])("a cancelled dialog for %s does nothing", async (button) => {
    const { core } = await openBrowser({ "plugin:dialog|open": null });
    await userEvent.click(screen.getAllByRole("button", { name: button })[0]!);
    await settle();
    expect(core.calls.map((c) => c.cmd).filter((c) => /upload|backup/.test(c) && c !== "upload_status")).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it.each<[string, string, string[], Record<string, unknown>]>([
    ["one file at the root", "", ["/d/a.txt"], { filePaths: ["/d/a.txt"] }],
    ["one folder at the root", "", ["/d/photos"], { filePaths: ["/d/photos"] }],
    ["folders and files, in the order given, into the folder shown", "Invoices", ["/d/z.txt", "/d/photos", "/d/a.txt"], { filePaths: ["/d/z.txt", "/d/photos", "/d/a.txt"], folder: "Invoices" }],
  ])("a drop of %s goes to the batch command", async (_, folder, paths, args) => {
    const { core } = await openBrowser({ list_files: listing, list_folders: ["Invoices"], upload_files_batch: [] });
    if (folder) await userEvent.click(screen.getByRole("button", { name: /^Invoices/ }));
    act(() => core.emit("window_drag", { kind: "enter", paths: [] }));
    act(() => core.emit("window_drag", { kind: "over", paths: [] }));
    expect(screen.getByRole("status", { name: "Drop files to upload" })).toBeTruthy();
    act(() => core.emit("window_drag", { kind: "drop", paths }));
    await settle();
    expect(screen.queryByRole("status", { name: "Drop files to upload" })).toBeNull();
    expect(core.argsOf("upload_files_batch")).toEqual([args]);
    expect(core.argsOf("upload_file")).toEqual([]);
  });

  it("a drag that leaves hides the overlay; an empty drop uploads nothing", async () => {
    const { core } = await openBrowser();
    act(() => core.emit("window_drag", { kind: "enter", paths: [] }));
    act(() => core.emit("window_drag", { kind: "leave", paths: [] }));
    expect(screen.queryByRole("status", { name: "Drop files to upload" })).toBeNull();
    act(() => core.emit("window_drag", { kind: "enter", paths: [] }));
    act(() => core.emit("window_drag", { kind: "drop", paths: [] }));
    await settle();
    expect(screen.queryByRole("status", { name: "Drop files to upload" })).toBeNull();
    expect(core.argsOf("upload_files_batch")).toEqual([]);
  });

  it("the progress toast of a batch the browser did not start: counts, failures, Cancel, and the commit until its end", async () => {
    // The core still uploads a folder for the page as it was before it was loaded anew.
    const pass = fakeTimers();
    const { core } = await openBrowser({ cancel_upload: fail("no batch") });
    const progress = (completed: number, current_file: string, failed = 0) => {
      act(() => core.emit("upload_progress", { completed, total: 3, current_file, skipped: 1, failed }));
    };
    progress(0, "");
    await settle();
    expect(titles()).toEqual(["Uploading 0/3 files..."]);
    expect(toastButtons("Uploading 0/3 files...")).toEqual(["Cancel"]);
    progress(1, "a.txt");
    progress(2, "b.txt", 1);
    await settle();
    expect(titles()).toEqual(["Uploading 2/3 files... (1 failed)\nb.txt"]);
    fireEvent.click(toastButton("Uploading 2/3 files... (1 failed)", "Cancel"));
    await settle();
    // Its failure is not shown, and the toast stays for the next event.
    expect(core.argsOf("cancel_upload")).toEqual([{}]);
    expect(titles()).toEqual(["Uploading 2/3 files... (1 failed)\nb.txt"]);
    // Every file is stored, none is uploaded yet: the toast stays, without a Cancel that would
    // change nothing, for as long as the commit takes.
    progress(3, "c.txt", 1);
    await settle();
    expect(titles()).toEqual(["Uploading 3/3 files... (1 failed)\nSaving to the workspace…"]);
    expect(toastButtons("Uploading 3/3 files... (1 failed)")).toEqual([]);
    await pass(40_000);
    expect(titles()).toEqual(["Uploading 3/3 files... (1 failed)\nSaving to the workspace…"]);
    const counts = { uploaded: 0, blob_reused: 0, skipped_duplicate: 1, skipped_name_conflict: 0, rejected: 0, failed: 3 };
    act(() =>
      core.emit("upload_batch_finished", {
        progress: { completed: 3, total: 3, current_file: "c.txt", skipped: 1, failed: 1 },
        counts,
        error: "S3 error: S3 operation failed: HTTP 403 — Access denied.",
        running: 0,
      }),
    );
    await pass(40);
    expect(titles()).toEqual([]);
    expect(screen.getByRole("dialog").textContent).toContain("Upload failed");
  });

  it("a failed folder upload shows the friendly text", async () => {
    const upload = deferred<string[]>();
    const { core } = await openBrowser({ "plugin:dialog|open": "/d", upload_folder: upload.answer });
    await userEvent.click(screen.getAllByRole("button", { name: "Upload Folder" })[0]!);
    act(() => core.emit("upload_progress", { completed: 0, total: 2, current_file: "", skipped: 0, failed: 0 }));
    await settle();
    upload.reject(kThrottled);
    await settle();
    expect(toasts()).toEqual([kThrottledFriendly]);
  });
});

describe("the batch dialog", () => {
  const progress = (completed: number, total: number) => ({ completed, total, current_file: "", skipped: 0, failed: 0 });
  const counters = () =>
    Object.fromEntries([...document.querySelectorAll("[data-counter]")].map((c) => [c.getAttribute("data-counter"), c.lastElementChild!.textContent]));

  it("runs, cannot be dismissed, cancels, turns into the summary and closes; the next batch starts empty", async () => {
    const batch = deferred<string[]>();
    const cancel = deferred();
    const { core } = await openBrowser({ upload_files_batch: batch.answer, cancel_upload: cancel.answer });
    act(() => core.emit("window_drag", { kind: "drop", paths: ["/d/a.txt", "/d/big.iso"] }));
    await settle();
    const shown = () => screen.queryByRole("dialog");
    expect(shown()!.textContent).toContain("Uploading…");
    expect(shown()!.textContent).toContain("Preparing…");
    act(() => core.emit("upload_batch_outcome", { kind: "rejected", name: "big.iso", reason: "exceeds 100 MB size cap" }));
    await settle();
    expect(shown()!.textContent).toContain("1 files processed");
    act(() => core.emit("upload_progress", progress(0, 1)));
    act(() => core.emit("upload_progress", progress(1, 1)));
    act(() => core.emit("upload_batch_outcome", { kind: "uploaded", file_id: "aa", name: "a.txt", size: 2 }));
    await settle();
    expect(toasts()).toEqual([]); // the progress toast stays away during a drop
    expect(counters()).toEqual({ uploaded: "1", blob_reused: "0", skipped_duplicate: "0", skipped_name_conflict: "0", rejected: "1", failed: "0" });
    expect(within(screen.getByRole("list", { name: "Problems" })).getByText("exceeds 100 MB size cap")).toBeTruthy();

    await userEvent.keyboard("{Escape}");
    expect(shown()).not.toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Cancel batch" }));
    expect(screen.getByRole("button", { name: "Cancel batch" })).toHaveProperty("disabled", true);
    cancel.resolve(null);
    await settle();
    expect(screen.getByRole("button", { name: "Cancel batch" })).toHaveProperty("disabled", false);

    batch.resolve(["aa"]);
    await settle();
    expect(shown()!.textContent).toContain("Upload complete");
    await userEvent.keyboard("{Escape}");
    expect(shown()).toBeNull();

    const next = deferred<string[]>();
    core.answer("upload_files_batch", next.answer);
    act(() => core.emit("window_drag", { kind: "drop", paths: ["/d/c.txt", "/d/e.txt"] }));
    await settle();
    expect(counters().uploaded).toBe("0");
    expect(shown()!.textContent).toContain("Preparing…");
  });

  it("a batch still running when the page was loaded anew: its toast at once, no summary until its end, then the core's counts", async () => {
    const { core } = await openBrowser({
      upload_status: { running: 1, progress: { completed: 8, total: 24, current_file: "h.txt", skipped: 0, failed: 0 } },
      cancel_upload: null,
    });
    expect(titles()).toEqual(["Uploading 8/24 files...\nh.txt"]);
    const listings = core.argsOf("list_files").length;
    act(() => core.emit("upload_progress", { completed: 9, total: 24, current_file: "i.txt", skipped: 0, failed: 0 }));
    act(() => core.emit("upload_batch_outcome", { kind: "uploaded", file_id: "ii", name: "i.txt", size: 2 }));
    act(() => core.emit("upload_batch_outcome", { kind: "failed", name: "j.txt", reason: "could not read source file: Permission denied" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(toastButton("Uploading 9/24 files...", "Cancel"));
    await settle();
    expect(core.argsOf("cancel_upload")).toEqual([{}]);
    const end = { completed: 18, total: 24, current_file: "r.txt", skipped: 0, failed: 1 };
    act(() =>
      core.emit("upload_batch_finished", {
        progress: end,
        counts: { uploaded: 17, blob_reused: 0, skipped_duplicate: 0, skipped_name_conflict: 0, rejected: 0, failed: 1 },
        error: null,
        running: 0,
      }),
    );
    await settle();
    expect(titles()).toEqual([]);
    const shown = screen.getByRole("dialog");
    expect(shown.textContent).toContain("Upload complete");
    expect(shown.textContent).toContain("18 of 24 processed");
    expect(counters()).toEqual({ uploaded: "17", blob_reused: "0", skipped_duplicate: "0", skipped_name_conflict: "0", rejected: "0", failed: "1" });
    expect(within(screen.getByRole("list", { name: "Problems" })).getByText("could not read source file: Permission denied")).toBeTruthy();
    expect(core.argsOf("list_files")).toHaveLength(listings + 1);
    await userEvent.click(screen.getAllByRole("button", { name: "Close" })[0]!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a batch of the page before that ends while a drop of this one runs: the drop's summary shows once it has returned", async () => {
    const batch = deferred<string[]>();
    const { core } = await openBrowser({
      upload_status: { running: 1, progress: { completed: 8, total: 24, current_file: "h.txt", skipped: 0, failed: 0 } },
      upload_files_batch: batch.answer,
    });
    expect(titles()).toEqual(["Uploading 8/24 files...\nh.txt"]);
    act(() => core.emit("window_drag", { kind: "drop", paths: ["/d/a.txt"] }));
    await settle();
    const counts = { uploaded: 1, blob_reused: 0, skipped_duplicate: 0, skipped_name_conflict: 0, rejected: 0, failed: 0 };
    act(() => core.emit("upload_batch_finished", { progress: { completed: 24, total: 24, current_file: "x.txt", skipped: 0, failed: 0 }, counts, error: null, running: 1 }));
    act(() => core.emit("upload_progress", { completed: 1, total: 1, current_file: "a.txt", skipped: 0, failed: 0 }));
    act(() => core.emit("upload_batch_outcome", { kind: "uploaded", file_id: "aa", name: "a.txt", size: 2 }));
    act(() => core.emit("upload_batch_finished", { progress: { completed: 1, total: 1, current_file: "a.txt", skipped: 0, failed: 0 }, counts, error: null, running: 0 }));
    batch.resolve(["aa"]);
    await settle();
    expect(titles()).toEqual([]);
    expect(screen.getByRole("dialog").textContent).toContain("Upload complete");
    expect(counters().uploaded).toBe("1");
  });

  it("a failed batch shows its error and the outcomes received as the summary, or nothing without any", async () => {
    const batch = deferred<string[]>();
    const { core } = await openBrowser({ upload_files_batch: batch.answer });
    act(() => core.emit("window_drag", { kind: "drop", paths: ["/d/a", "/d/b"] }));
    await settle();
    batch.reject("Another user is updating the workspace. Please try again in a moment.");
    await settle();
    expect(toasts()).toEqual(["Another user is updating the workspace. Please try again in a moment."]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Upload Folder runs as the browser's own batch until its call returns, a drop started meanwhile too", async () => {
    const folder = deferred<string[]>();
    const drop = deferred<string[]>();
    const cancel = deferred();
    const { core } = await openBrowser({ "plugin:dialog|open": "/d", upload_folder: folder.answer, upload_files_batch: drop.answer, cancel_upload: cancel.answer });
    await userEvent.click(screen.getAllByRole("button", { name: "Upload Folder" })[0]!);
    await settle();
    const shown = () => screen.queryByRole("dialog");
    expect(shown()!.textContent).toContain("Uploading…");
    expect(shown()!.textContent).toContain("Preparing…");
    act(() => core.emit("upload_progress", progress(0, 3)));
    act(() => core.emit("upload_batch_outcome", { kind: "uploaded", file_id: "aa", name: "a.txt", size: 2 }));
    act(() => core.emit("upload_progress", progress(1, 3)));
    await settle();
    expect(toasts()).toEqual([]);
    expect(shown()!.textContent).toContain("1 of 3 processed");
    await userEvent.keyboard("{Escape}");
    expect(shown()!.textContent).toContain("Uploading…");
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Cancel batch" }));
    expect(core.argsOf("cancel_upload")).toEqual([{}]);
    cancel.resolve(null);
    await settle();

    // A drop while the folder still uploads neither empties the counters nor ends the running
    // state when the folder's call returns first.
    act(() => core.emit("window_drag", { kind: "drop", paths: ["/d/x.txt", "/d/y.txt"] }));
    await settle();
    expect(counters().uploaded).toBe("1");
    folder.resolve(["aa"]);
    await settle();
    expect(shown()!.textContent).toContain("Uploading…");
    act(() => core.emit("upload_batch_outcome", { kind: "failed", name: "x.txt", reason: "could not read source file: Permission denied" }));
    drop.resolve([]);
    await settle();
    expect(shown()!.textContent).toContain("Upload complete");
    expect(counters()).toEqual({ uploaded: "1", blob_reused: "0", skipped_duplicate: "0", skipped_name_conflict: "0", rejected: "0", failed: "1" });
    expect(toasts()).toEqual(["Uploaded 1 file(s)"]);
    await userEvent.click(screen.getAllByRole("button", { name: "Close" })[0]!);
    expect(shown()).toBeNull();
  });
});

describe("backup and invite", () => {
  it.each<[string, string[], string]>([
    ["every listed file saved", ["a.txt", "b.txt", "c.txt"], 'Backup complete: 3 file(s) saved in "Varnholt backup 2026-12-16 0312"'],
    ["files skipped by the core", ["a.txt", "b.txt"], 'Backup incomplete: 2 file(s) saved in "Varnholt backup 2026-12-16 0312", 1 not saved'],
  ])("backup: %s", async (_, names, text) => {
    const backup_all = { files: names, folder: "/backups/Varnholt backup 2026-12-16 0312" };
    const { core } = await openBrowser({ list_files: [aFile(), aFile(), aFile({ folder: "X" })], "plugin:dialog|open": "/backups", backup_all });
    await userEvent.click(screen.getByRole("button", { name: "Backup All" }));
    await settle();
    expect(core.argsOf("plugin:dialog|open")).toEqual([{ options: { directory: true } }]);
    expect(core.argsOf("backup_all")).toEqual([{ backupDir: "/backups" }]);
    expect(toasts()).toEqual([text]);
  });

  it("invite: a failed export opens nothing", async () => {
    await openBrowser({ export_invite: fail("Not connected — please connect to your workspace first") });
    await userEvent.click(screen.getByRole("button", { name: "Invite teammate" }));
    await settle();
    expect(toasts()).toEqual(["Not connected — please connect to your workspace first"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each<[string, boolean, boolean, string, string[]]>([
    ["the clipboard takes it", true, false, "Copied!", []],
    ["the clipboard refuses, the copy command takes it", false, true, "Copied!", []],
    ["both refuse", false, false, "Copy", ["Failed to copy to clipboard"]],
  ])("invite copy: %s", async (_, clipboard, command, label, shown) => {
    await openBrowser({ export_invite: "varn:eyJlbmRwb2ludCI6Imh0dHAifQ" });
    const write = vi.fn(async () => {
      if (!clipboard) throw new DOMException("Not allowed", "NotAllowedError");
    });
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    const exec = vi.fn(() => command);
    Object.defineProperty(document, "execCommand", { value: exec, configurable: true });
    await userEvent.click(screen.getByRole("button", { name: "Invite teammate" }));
    await settle();
    expect(screen.getByRole("textbox", { name: "Invite code" })).toHaveProperty("value", "varn:eyJlbmRwb2ludCI6Imh0dHAifQ");
    const pass = fakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await settle();
    expect(write).toHaveBeenCalledWith("varn:eyJlbmRwb2ludCI6Imh0dHAifQ");
    expect(exec).toHaveBeenCalledTimes(clipboard ? 0 : 1);
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
    expect(toasts()).toEqual(shown);
    await pass(2_000);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    if (label === "Copied!") {
      // Closing clears the copied state at once: reopened, it reads "Copy".
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
      await settle();
      fireEvent.click(screen.getByRole("button", { name: "Done" }));
      await settle();
      fireEvent.click(screen.getByRole("button", { name: "Invite teammate" }));
      await settle();
      expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    }
  });
});
