import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "./bridge";

function installHandler(reply: (message: unknown) => Promise<unknown>) {
  const postMessage = vi.fn(reply);
  window.webkit = { messageHandlers: { varnholt: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("posts the command with its arguments and resolves with the ok value", async () => {
    const post = installHandler(async () => ({ ok: { enabled: true } }));
    await expect(invoke("get_telemetry")).resolves.toEqual({ enabled: true });
    await expect(invoke("checkout_file", { fileId: "a1", lockType: "timed" })).resolves.toEqual({
      enabled: true,
    });
    expect(post.mock.calls.map((call) => call[0])).toEqual([
      { cmd: "get_telemetry", args: {} },
      { cmd: "checkout_file", args: { fileId: "a1", lockType: "timed" } },
    ]);
  });

  it("resolves null replies and accepts the envelope as JSON text", async () => {
    installHandler(async () => ({ ok: null }));
    await expect(invoke("disconnect")).resolves.toBeNull();
    installHandler(async () => '{"ok":["x"]}');
    await expect(invoke("list_folders")).resolves.toEqual(["x"]);
  });

  it.each([
    ["an err envelope", async () => ({ err: "File is already locked" }), "File is already locked"],
    ["a refused message", async () => Promise.reject(new Error("Command x not allowed by ACL")), "Command x not allowed by ACL"],
    ["a reply that is no envelope", async () => ({ value: 1 }), "Invalid reply from the shell for command c"],
    ["a reply that is no JSON", async () => "{", "Invalid reply from the shell for command c"],
  ])("rejects with plain text on %s", async (_, reply, text) => {
    installHandler(reply);
    await expect(invoke("c")).rejects.toBe(text);
  });

  it("rejects when the page runs outside the shell", async () => {
    await expect(invoke("get_telemetry")).rejects.toBe("The shell bridge is not available");
  });
});

describe("listen", () => {
  it("delivers payloads by name until released", async () => {
    const progress = vi.fn();
    const other = vi.fn();
    const release = await listen("upload_progress", progress);
    const releaseOther = await listen("tray_checkin", other);
    window.__varnholt_event!("upload_progress", { completed: 1, total: 2 });
    window.__varnholt_event!("tray_checkin", "0123456789ab");
    release();
    release();
    window.__varnholt_event!("upload_progress", { completed: 2, total: 2 });
    expect(progress.mock.calls).toEqual([[{ completed: 1, total: 2 }]]);
    expect(other.mock.calls).toEqual([["0123456789ab"]]);
    releaseOther();
  });

  it("keeps subscriptions apart and survives a failing handler", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const handler = vi.fn();
    const failing = vi.fn(() => {
      throw new Error("boom");
    });
    const first = await listen("tray_refresh", handler);
    const second = await listen("tray_refresh", handler);
    const third = await listen("tray_refresh", failing);
    first();
    window.__varnholt_event!("tray_refresh", null);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith("[varnholt] tray_refresh handler failed:", expect.any(Error));
    second();
    third();
    error.mockRestore();
  });
});
