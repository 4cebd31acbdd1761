import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FileInfo } from "./core-api";
import { aFile } from "../test/files";
import { fail, installFakeCore, type FakeCore } from "../test/fake-core";

const kNow = Date.parse("2026-03-01T12:00:00Z");
const kMinute = 60_000;

// The permission answer lives as long as the page: each test gets a fresh page's module.
async function fresh() {
  vi.resetModules();
  return (await import("./lock-watchdog")).checkLockTtls;
}

function myLock(left_ms: number, fields: Partial<FileInfo> = {}): FileInfo {
  return aFile({
    name: "plan.docx",
    status: "LockedByYou",
    lock_type: "Timed",
    locked_at: "2026-03-01T04:00:00+00:00",
    expires_at: new Date(kNow + left_ms).toISOString(),
    ...fields,
  });
}

function notified(core: FakeCore): string[] {
  return core.argsOf("plugin:notification|notify").map((a) => {
    const { title, body } = a.options as { title: string; body: string };
    return `${title}: ${body}`;
  });
}

function marks(): Record<string, string> {
  const out: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i)!;
    out[key] = localStorage.getItem(key)!;
  }
  return out;
}

const kGranted = {
  "plugin:notification|is_permission_granted": true,
  "plugin:notification|request_permission": "granted",
  "plugin:notification|notify": null,
};

beforeEach(() => {
  vi.useFakeTimers({ now: kNow, toFake: ["Date"] });
});

describe("which locks are announced, and how", () => {
  it.each<[string, FileInfo, string | null]>([
    ["exactly 30 minutes left", myLock(30 * kMinute), "30 minutes"],
    ["30 minutes and 1 ms left", myLock(30 * kMinute + 1), null],
    ["29 minutes 30 seconds left (rounds up)", myLock(29.5 * kMinute), "30 minutes"],
    ["90 seconds left", myLock(90_000), "2 minutes"],
    ["20 seconds left (at least 1, singular)", myLock(20_000), "1 minute"],
    ["expired but still listed as mine", myLock(-1), null],
    ["an indefinite lock", myLock(5 * kMinute, { lock_type: "Indefinite" }), null],
    ["the lock type as stored", myLock(5 * kMinute, { lock_type: "timed" as FileInfo["lock_type"] }), "5 minutes"],
    ["another user's lock", myLock(5 * kMinute, { status: "LockedByOther" }), null],
    ["an expiry that is not a time", myLock(0, { expires_at: "soon" }), null],
    ["no expiry", myLock(0, { expires_at: null }), null],
    ["no lock time", myLock(5 * kMinute, { locked_at: "" }), null],
  ])("%s", async (_, file, minutes) => {
    const core = installFakeCore(kGranted);
    await (await fresh())([file]);
    expect(notified(core)).toEqual(
      minutes === null
        ? []
        : [`Lock expiring soon: Your lock on “plan.docx” expires in ${minutes}. Check it in to keep your changes.`],
    );
  });
});

describe("marks", () => {
  it("announces a lock once, marks it with the call's time, and announces the next check-out again", async () => {
    const core = installFakeCore(kGranted);
    const check = await fresh();
    const lock = myLock(10 * kMinute);
    const key = `varnholt.notified.${lock.file_id}@2026-03-01T04:00:00+00:00`;
    await check([lock]);
    await check([lock]);
    expect(notified(core)).toHaveLength(1);
    expect(marks()).toEqual({ [key]: String(kNow) });

    // Released: its mark goes. Checked out again, with a new lock time: a new notice.
    await check([aFile({ file_id: lock.file_id })]);
    expect(marks()).toEqual({});
    const again = { ...lock, locked_at: "2026-03-01T11:45:00+00:00" };
    await check([again]);
    expect(notified(core)).toHaveLength(2);
    expect(Object.keys(marks())).toEqual([`varnholt.notified.${lock.file_id}@2026-03-01T11:45:00+00:00`]);
  });

  it("keeps the marks of timed locks not yet in their window, drops others, and leaves other keys alone", async () => {
    installFakeCore(kGranted);
    const early = myLock(3 * 60 * kMinute);
    const indefinite = myLock(0, { lock_type: "Indefinite", expires_at: null });
    const keep = `varnholt.notified.${early.file_id}@${early.locked_at}`;
    localStorage.setItem("theme", "dark");
    localStorage.setItem("varnholt.tour_completed", "true");
    localStorage.setItem(keep, "1");
    localStorage.setItem(`varnholt.notified.${indefinite.file_id}@${indefinite.locked_at}`, "1");
    localStorage.setItem("varnholt.notified.gone@2026-01-01T00:00:00Z", "1");
    await (await fresh())([early, indefinite]);
    expect(marks()).toEqual({ theme: "dark", "varnholt.tour_completed": "true", [keep]: "1" });
  });

  it("an empty listing (the browser opening) removes every mark", async () => {
    installFakeCore(kGranted);
    localStorage.setItem("varnholt.notified.a@1", "1");
    localStorage.setItem("varnholt.notified.b@2", "2");
    await (await fresh())([]);
    expect(marks()).toEqual({});
  });

  it("a notice that cannot be sent leaves no mark, the next row is still tried, and the next call retries", async () => {
    const first = myLock(10 * kMinute, { name: "first.txt" });
    const second = myLock(10 * kMinute, { name: "second.txt" });
    const core = installFakeCore({
      ...kGranted,
      "plugin:notification|notify": (args: { options: { body: string } }) => {
        if (args.options.body.includes("first.txt")) throw "notifications are not available";
        return null;
      },
    });
    const check = await fresh();
    await check([first, second]);
    expect(Object.keys(marks())).toEqual([`varnholt.notified.${second.file_id}@${second.locked_at}`]);
    core.answer("plugin:notification|notify", null);
    await check([first, second]);
    expect(notified(core).map((n) => n.includes("first.txt"))).toEqual([true, false, true]);
    expect(Object.keys(marks())).toHaveLength(2);
  });
});

describe("permission", () => {
  it("asks once per run, also for calls that arrive while it is being asked", async () => {
    const core = installFakeCore({ ...kGranted, "plugin:notification|is_permission_granted": false });
    const check = await fresh();
    const lock = myLock(10 * kMinute);
    await Promise.all([check([lock]), check([myLock(5 * kMinute)])]);
    await check([lock, myLock(2 * kMinute)]);
    expect(core.argsOf("plugin:notification|is_permission_granted")).toHaveLength(1);
    expect(core.argsOf("plugin:notification|request_permission")).toHaveLength(1);
    expect(notified(core)).toHaveLength(3);
  });

  it.each([
    ["refused", { "plugin:notification|is_permission_granted": false, "plugin:notification|request_permission": "denied" }],
    ["failing to answer", { "plugin:notification|is_permission_granted": fail("no notification service") }],
  ])("%s: nothing is sent and nothing marked for the run, but marks are still pruned", async (_, answers) => {
    const core = installFakeCore({ ...kGranted, ...answers });
    const check = await fresh();
    localStorage.setItem("varnholt.notified.old@1", "1");
    await check([myLock(10 * kMinute)]);
    await check([myLock(5 * kMinute)]);
    expect(notified(core)).toEqual([]);
    expect(marks()).toEqual({});
    expect(core.argsOf("plugin:notification|is_permission_granted")).toHaveLength(1);
  });

  it("is not asked when nothing is due", async () => {
    const core = installFakeCore(kGranted);
    await (await fresh())([myLock(45 * kMinute), aFile()]);
    expect(core.calls).toEqual([]);
  });
});
