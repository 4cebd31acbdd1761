import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { FileInfo } from "../../lib/core-api";
import { deferred, fail, installFakeCore, kSavedConfig } from "../../test/fake-core";
import { aFile } from "../../test/files";
import { ThemeProvider } from "../../components/theme-provider";
import FileBrowser from "./index";
import { useRef } from "react";
import { kFolderChangeQuestion, SettingsDialog, type SettingsDialogHandle } from "./settings";
import { Toaster } from "../../components/ui/sonner";

const kTtlRefused = "Lock TTL must be between 1 and 168 hours.";
const kNoConfig = "No saved config found. Connect to a bucket first.";

/** The core's update_config checks, on a saved configuration or none. */
function update_config(saved: boolean) {
  return (args: Record<string, unknown>) => {
    if (!saved) throw kNoConfig;
    const ttl = args.defaultTtlHours;
    if (typeof ttl === "number" && !Number.isInteger(ttl)) {
      throw `invalid args \`defaultTtlHours\` for command \`update_config\`: invalid type: floating point \`${ttl}\`, expected i64`;
    }
    if (typeof ttl === "number" && (ttl < 1 || ttl > 168)) throw kTtlRefused;
    return null;
  };
}

function Browser({ files, refresh }: { files: FileInfo[]; refresh: () => Promise<void> }) {
  const settings = useRef<SettingsDialogHandle>(null);
  return (
    <>
      <Toaster />
      <button onClick={() => void settings.current?.open()}>gear</button>
      <SettingsDialog host={{ refresh, files: () => files }} ref={settings} />
    </>
  );
}

async function openBrowser({ files = [] as FileInfo[], config = kSavedConfig as object | null, answers = {} } = {}) {
  const core = installFakeCore({
    get_current_config: config,
    update_config: update_config(config !== null),
    get_telemetry: "off",
    ...answers,
  });
  const refresh = vi.fn(async () => {});
  const view = render(<Browser files={files} refresh={refresh} />);
  await userEvent.click(screen.getByRole("button", { name: "gear" }));
  const dialog = await screen.findByRole("dialog", { name: "Settings" });
  return { core, refresh, view, dialog: within(dialog) };
}

const field = (d: ReturnType<typeof within>, name: string) => d.getByLabelText(name) as HTMLInputElement;
const saveButton = (d: ReturnType<typeof within>) => d.getByRole("button", { name: "Save" }) as HTMLButtonElement;
const pressed = (d: ReturnType<typeof within>) =>
  ["Timed", "Indefinite"].filter((n) => d.getByRole("button", { name: n }).getAttribute("aria-pressed") === "true");

describe("opening and saving", () => {
  it("shows the saved values and saves the four of them, leaving out an empty folder", async () => {
    const { core, dialog } = await openBrowser({ config: { ...kSavedConfig, display_name: "Alice", default_ttl_hours: 8 } });
    expect(dialog.getByText("Change your preferences without disconnecting.")).toBeTruthy();
    expect(field(dialog, "Display name").value).toBe("Alice");
    expect(pressed(dialog)).toEqual(["Timed"]);
    expect(field(dialog, "Default TTL (hours)").value).toBe("8");
    expect(field(dialog, "Workspace directory").value).toBe("");
    expect(field(dialog, "Workspace directory").placeholder).toBe("Default: ~/.varnholt");
    await userEvent.clear(field(dialog, "Display name"));
    await userEvent.type(field(dialog, "Display name"), "  Alice B ");
    await userEvent.click(saveButton(dialog));
    expect(core.argsOf("update_config")).toEqual([
      { displayName: "  Alice B ", defaultLockType: "timed", defaultTtlHours: 8 },
    ]);
    expect(await screen.findByText("Settings saved")).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull());
  });

  it("without a saved configuration: empty name, Timed, 24 h, no folder; the core's refusal shows and the dialog stays", async () => {
    const { dialog } = await openBrowser({ config: null });
    expect(field(dialog, "Display name").value).toBe("");
    expect(pressed(dialog)).toEqual(["Timed"]);
    expect(field(dialog, "Default TTL (hours)").value).toBe("24");
    expect(saveButton(dialog).disabled).toBe(true);
    await userEvent.type(field(dialog, "Display name"), "   ");
    expect(saveButton(dialog).disabled).toBe(true);
    await userEvent.type(field(dialog, "Display name"), "Bo");
    await userEvent.click(saveButton(dialog));
    expect(await screen.findByText(kNoConfig)).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    expect(field(dialog, "Display name").value).toBe("   Bo");
  });

  it("keeps the fields over closing; a failed or empty load at the next opening keeps them, a saved one replaces them", async () => {
    const { core } = await openBrowser({ config: null });
    let d = within(screen.getByRole("dialog"));
    await userEvent.type(field(d, "Display name"), "Draft");
    await userEvent.click(d.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.argsOf("update_config")).toEqual([]);
    core.answer("get_current_config", fail("IO error: Permission denied"));
    await userEvent.click(screen.getByRole("button", { name: "gear" }));
    d = within(await screen.findByRole("dialog"));
    expect(field(d, "Display name").value).toBe("Draft");
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    core.answer("get_current_config", { ...kSavedConfig, display_name: "Saved", default_lock_type: "something" });
    await userEvent.click(screen.getByRole("button", { name: "gear" }));
    d = within(await screen.findByRole("dialog"));
    expect(field(d, "Display name").value).toBe("Saved");
    // A lock type the page does not know highlights neither.
    expect(pressed(d)).toEqual([]);
  });

  it("a pasted name of 60 characters keeps 50, never splitting a character", async () => {
    const { dialog } = await openBrowser();
    const name = field(dialog, "Display name");
    await userEvent.clear(name);
    name.focus();
    await userEvent.paste("x".repeat(60));
    expect(name.value).toBe("x".repeat(50));
    await userEvent.clear(name);
    await userEvent.paste("x".repeat(49) + "\u{1F600}" + "tail");
    expect(name.value).toBe("x".repeat(49));
  });

  it("saves once while a save is in flight, with a spinner and the button disabled", async () => {
    const saving = deferred();
    const { core, dialog } = await openBrowser({ answers: { update_config: saving.answer } });
    await userEvent.click(saveButton(dialog));
    await userEvent.click(saveButton(dialog));
    expect(saveButton(dialog).disabled).toBe(true);
    expect(saveButton(dialog).querySelector("svg.animate-spin")).not.toBeNull();
    await act(async () => saving.resolve(null));
    expect(core.argsOf("update_config")).toHaveLength(1);
  });
});

describe("lock duration", () => {
  it("a cleared field is 0: the hint shows and Save is off; Indefinite hides it, and the core refuses the 0", async () => {
    const { core, dialog } = await openBrowser();
    await userEvent.clear(field(dialog, "Default TTL (hours)"));
    expect(dialog.getByText("Must be between 1 and 168 hours (1 week)")).toBeTruthy();
    expect(saveButton(dialog).disabled).toBe(true);
    await userEvent.click(dialog.getByRole("button", { name: "Indefinite" }));
    expect(dialog.queryByLabelText("Default TTL (hours)")).toBeNull();
    expect(saveButton(dialog).disabled).toBe(false);
    await userEvent.click(saveButton(dialog));
    expect(core.argsOf("update_config")[0]).toMatchObject({ defaultLockType: "indefinite", defaultTtlHours: 0 });
    expect(await screen.findByText(kTtlRefused)).toBeTruthy();
  });

  it.each([
    ["169", true],
    ["0", true],
    // Whole hours only, as the core takes them.
    ["1.5", true],
    ["168", false],
    ["1", false],
  ])("%s hours shows the hint: %s", async (hours, hint) => {
    const { dialog } = await openBrowser();
    await userEvent.clear(field(dialog, "Default TTL (hours)"));
    await userEvent.type(field(dialog, "Default TTL (hours)"), hours);
    expect(dialog.queryByText("Must be between 1 and 168 hours (1 week)") !== null).toBe(hint);
    expect(saveButton(dialog).disabled).toBe(hint);
  });

});

describe("workspace folder", () => {
  const mine = aFile({ status: "LockedByYou", lock_type: "Timed", locked_at: "2026-03-01T10:00:00+00:00" });
  const theirs = aFile({ status: "LockedByOther" });

  it.each<[string, string, string, FileInfo[], boolean, string | undefined]>([
    ["default folder → a folder, holding a file", "", "/data/ws", [mine], true, "/data/ws"],
    ["a folder → another, holding a file", "/old", "/new", [theirs, mine], true, "/new"],
    ["a folder → another, holding none", "/old", "/new", [theirs], false, "/new"],
    ["cleared: sends no folder", "/old", "", [mine], false, undefined],
    ["unchanged", "/old", "/old", [mine], false, "/old"],
  ])("%s", async (_, loaded, typed, files, asks, sent) => {
    const { core, dialog } = await openBrowser({
      files,
      config: { ...kSavedConfig, workspace_dir: loaded },
      answers: { "plugin:dialog|confirm": true },
    });
    await userEvent.clear(field(dialog, "Workspace directory"));
    if (typed) await userEvent.type(field(dialog, "Workspace directory"), typed);
    await userEvent.click(saveButton(dialog));
    await screen.findByText("Settings saved");
    expect(core.argsOf("plugin:dialog|confirm").map((a) => a.message)).toEqual(asks ? [kFolderChangeQuestion] : []);
    expect(core.argsOf("update_config")[0]!.workspaceDir).toBe(sent);
  });

  it("declining the question saves nothing and keeps the dialog open", async () => {
    const { core, dialog } = await openBrowser({ files: [mine], answers: { "plugin:dialog|confirm": false } });
    await userEvent.type(field(dialog, "Workspace directory"), "/elsewhere");
    await userEvent.click(saveButton(dialog));
    await waitFor(() => expect(core.argsOf("plugin:dialog|confirm")).toHaveLength(1));
    expect(core.argsOf("update_config")).toEqual([]);
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
  });

  it("Browse puts the chosen folder into the field; a cancelled dialog changes nothing", async () => {
    const { core, dialog } = await openBrowser({ answers: { "plugin:dialog|open": "/home/alice/work" } });
    await userEvent.click(dialog.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(field(dialog, "Workspace directory").value).toBe("/home/alice/work"));
    expect(core.argsOf("plugin:dialog|open")).toEqual([{ options: { directory: true, title: "Select workspace directory" } }]);
    core.answer("plugin:dialog|open", null);
    await userEvent.click(dialog.getByRole("button", { name: "Browse" }));
    expect(field(dialog, "Workspace directory").value).toBe("/home/alice/work");
  });
});

describe("storage maintenance", () => {
  it.each<[string, unknown, string]>([
    ["three orphans", 3, "Cleaned up 3 orphaned file(s)"],
    ["none", 0, "Storage is clean — nothing to remove"],
    ["a failure", fail("S3 error: Access denied"), "Access denied"],
  ])("Clean up orphaned blobs with %s", async (_, answer, text) => {
    const { refresh, dialog } = await openBrowser({ answers: { garbage_collect: answer } });
    await userEvent.click(dialog.getByRole("button", { name: "Clean up orphaned blobs" }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(refresh).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, string, boolean]>([
    ["one", 1, "Released 1 stale lock", true],
    ["two", 2, "Released 2 stale locks", true],
    ["none", 0, "No stale locks — your team is in sync.", true],
    ["a failure", fail("Connection timed out"), "Connection timed out", false],
  ])("Release stale locks with %s", async (_, answer, text, refreshes) => {
    const { core, refresh, dialog } = await openBrowser({ answers: { cleanup_stale_locks: answer } });
    await userEvent.click(dialog.getByRole("button", { name: "Release stale locks" }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(core.argsOf("cleanup_stale_locks")).toEqual([{}]);
    expect(refresh).toHaveBeenCalledTimes(refreshes ? 1 : 0);
  });

  it("shows the note and the privacy and compliance sections below", async () => {
    const { dialog } = await openBrowser();
    expect(
      dialog.getByText(
        "Orphan-blob cleanup removes encrypted files no longer referenced. Stale-lock cleanup releases locks older than 30 days (Indefinite) or 24h past expiry (Timed).",
      ),
    ).toBeTruthy();
    expect(dialog.getByText("Anonymous crash reports")).toBeTruthy();
    expect(dialog.getByRole("button", { name: "Export audit log" })).toBeTruthy();
  });
});

describe("in the browser", () => {
  const kNow = Date.parse("2026-03-01T12:00:00Z");

  async function browser(files: FileInfo[]) {
    vi.useFakeTimers({ now: kNow, toFake: ["Date"] });
    window.localStorage.setItem("varnholt.tour_completed", "true");
    const core = installFakeCore({
      list_files: files,
      list_folders: [],
      check_modified_files: [],
      update_tray_menu: null,
      get_current_config: kSavedConfig,
      get_telemetry: "off",
      "plugin:notification|is_permission_granted": true,
      "plugin:notification|notify": null,
    });
    render(
      <ThemeProvider>
        <Toaster />
        <FileBrowser onDisconnected={() => {}} />
      </ThemeProvider>,
    );
    await waitFor(() => expect(core.argsOf("list_files")).toHaveLength(1));
    return core;
  }

  it("the gear and Ctrl+, open the settings", async () => {
    await browser([]);
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(field(within(await screen.findByRole("dialog", { name: "Settings" })), "Display name").value).toBe("Alice");
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await userEvent.keyboard("{Control>},{/Control}");
    expect(await screen.findByRole("dialog", { name: "Settings" })).toBeTruthy();
  });

  it("each listing goes to the notifier: one notice per lock in its last 30 minutes", async () => {
    const lock = aFile({
      name: "plan.docx",
      status: "LockedByYou",
      lock_type: "Timed",
      locked_at: "2026-03-01T04:00:00+00:00",
      expires_at: new Date(kNow + 29 * 60_000).toISOString(),
    });
    const core = await browser([lock]);
    await waitFor(() => expect(core.argsOf("plugin:notification|notify")).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(core.argsOf("list_files")).toHaveLength(2));
    expect(core.argsOf("plugin:notification|notify")).toEqual([
      {
        options: {
          title: "Lock expiring soon",
          body: "Your lock on “plan.docx” expires in 29 minutes. Check it in to keep your changes.",
        },
      },
    ]);
  });
});
