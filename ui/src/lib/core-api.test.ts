import { describe, expect, it, vi } from "vitest";
import { installFakeCore } from "../test/fake-core";
import { api, subscribe } from "./core-api";

describe("api argument encoding", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["no arguments", () => api.listFiles(), "list_files", {}],
    ["listFilesSince", () => api.listFilesSince("t1"), "list_files", { since: "t1" }],
    ["uploadFile without a folder", () => api.uploadFile("/a.txt"), "upload_file", { filePath: "/a.txt" }],
    ["uploadFile with the root folder", () => api.uploadFile("/a.txt", ""), "upload_file", { filePath: "/a.txt", folder: "" }],
    ["uploadFolder recursive by default", () => api.uploadFolder("/d"), "upload_folder", { folderPath: "/d", recursive: true }],
    ["uploadFolder not recursive, into a folder", () => api.uploadFolder("/d", false, "x/y"), "upload_folder", { folderPath: "/d", recursive: false, targetFolder: "x/y" }],
    ["uploadFilesBatch", () => api.uploadFilesBatch(["/a", "/b"]), "upload_files_batch", { filePaths: ["/a", "/b"] }],
    ["cleanupStaleLocks without params", () => api.cleanupStaleLocks(), "cleanup_stale_locks", {}],
    ["cleanupStaleLocks with one param", () => api.cleanupStaleLocks({ maxExpiredGraceHours: 2 }), "cleanup_stale_locks", { maxExpiredGraceHours: 2 }],
    ["checkoutFile without a lock type", () => api.checkoutFile("f1"), "checkout_file", { fileId: "f1" }],
    ["checkoutFile indefinite", () => api.checkoutFile("f1", "indefinite"), "checkout_file", { fileId: "f1", lockType: "indefinite" }],
    ["checkinFile without a path", () => api.checkinFile("f1"), "checkin_file", { fileId: "f1" }],
    ["forceUnlockFile", () => api.forceUnlockFile("f1", "left"), "force_unlock_file", { fileId: "f1", reason: "left" }],
    ["moveFile", () => api.moveFile("f1", ""), "move_file", { fileId: "f1", newFolder: "" }],
    ["backupAll", () => api.backupAll("/b"), "backup_all", { backupDir: "/b" }],
    ["checkModifiedFiles", () => api.checkModifiedFiles(["a", "b"]), "check_modified_files", { fileIds: ["a", "b"] }],
    ["loadSavedPassphrase", () => api.loadSavedPassphrase("bk"), "load_saved_passphrase", { bucket: "bk" }],
    ["parseInvite", () => api.parseInvite("vh1_x"), "parse_invite", { code: "vh1_x" }],
    ["revealFile", () => api.revealFile("/w/a"), "reveal_file", { path: "/w/a" }],
    ["updateConfig with only a name", () => api.updateConfig({ display_name: "Bob" }), "update_config", { displayName: "Bob" }],
    [
      "updateConfig with every field",
      () => api.updateConfig({ display_name: "Bob", default_lock_type: "indefinite", default_ttl_hours: 0, workspace_dir: "" }),
      "update_config",
      { displayName: "Bob", defaultLockType: "indefinite", defaultTtlHours: 0, workspaceDir: "" },
    ],
    ["updateTrayMenu keeps record fields snake_case", () => api.updateTrayMenu([{ file_id: "f1", name: "a" }]), "update_tray_menu", { items: [{ file_id: "f1", name: "a" }] }],
  ])("%s", async (_, run, cmd, args) => {
    const core = installFakeCore({ [cmd]: null });
    await run();
    expect(core.calls).toEqual([{ cmd, args }]);
    // Left out means no key at all, not a key holding undefined.
    expect(Object.keys(core.calls[0].args).sort()).toEqual(Object.keys(args).sort());
  });

  it("hands back replies and the core's failure text unchanged", async () => {
    installFakeCore({
      garbage_collect: 3,
      list_folders: ["a", "a/b"],
      delete_file: () => {
        throw "Not connected — please connect to your workspace first";
      },
    });
    await expect(api.garbageCollect()).resolves.toBe(3);
    await expect(api.listFolders()).resolves.toEqual(["a", "a/b"]);
    await expect(api.deleteFile("f1")).rejects.toBe("Not connected — please connect to your workspace first");
  });
});

describe("subscribe", () => {
  it("delivers events while the view is shown and nothing after it went away", async () => {
    const core = installFakeCore();
    const handler = vi.fn();
    const stop = subscribe("tray_checkin", handler);
    await Promise.resolve();
    core.emit("tray_checkin", "f1");
    stop();
    core.emit("tray_checkin", "f2");
    expect(handler.mock.calls).toEqual([["f1"]]);
  });

  it("releases a subscription confirmed only after the view went away", async () => {
    const core = installFakeCore();
    const handler = vi.fn();
    const stop = subscribe("upload_progress", handler);
    stop(); // before the shell's confirmation has arrived
    await Promise.resolve();
    await Promise.resolve();
    core.emit("upload_progress", { completed: 1, total: 1, current_file: "a", skipped: 0, failed: 0 });
    expect(handler).not.toHaveBeenCalled();
  });
});
