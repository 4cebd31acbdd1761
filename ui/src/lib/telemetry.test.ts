import type * as SentryTypes from "@sentry/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCore } from "../test/fake-core";

const init = vi.fn();
vi.mock("@sentry/react", async (original) => ({ ...(await original<typeof SentryTypes>()), init }));

// The start flag lives as long as the page: each test gets a fresh page's module.
async function fresh() {
  vi.resetModules();
  return import("./telemetry");
}

beforeEach(() => init.mockClear());

describe("consent", () => {
  it.each([
    ["on", "on"],
    ["off", "off"],
    ["", "unset"],
    ["maybe", "unset"],
  ])("a stored %j reads as %s", async (stored, state) => {
    installFakeCore({ get_telemetry: stored });
    const { loadConsent } = await fresh();
    await expect(loadConsent()).resolves.toBe(state);
    expect(init).toHaveBeenCalledTimes(stored === "on" ? 1 : 0);
  });

  it("starts the page's client at most once, without personal data", async () => {
    installFakeCore({ get_telemetry: "on" });
    const telemetry = await fresh();
    await telemetry.loadConsent();
    await telemetry.loadConsent();
    await telemetry.setConsent("on");
    expect(init).toHaveBeenCalledTimes(1);
    expect(init.mock.calls[0][0]).toMatchObject({
      dsn: "https://key@crash-reports.invalid/1",
      dataCollection: telemetry.kNoPersonalData,
      beforeSend: telemetry.beforeSend,
      beforeBreadcrumb: telemetry.scrubBreadcrumb,
    });
  });

  it("stores a choice, and starts reporting only once the core has accepted an on", async () => {
    const core = installFakeCore();
    const telemetry = await fresh();
    await telemetry.setConsent("off");
    expect(init).not.toHaveBeenCalled();
    core.answer("set_telemetry", () => {
      throw "No such file or directory";
    });
    await expect(telemetry.setConsent("on")).rejects.toBe("No such file or directory");
    expect(init).not.toHaveBeenCalled();
    core.answer("set_telemetry", null);
    await telemetry.setConsent("on");
    expect(init).toHaveBeenCalledTimes(1);
    expect(core.argsOf("set_telemetry")).toEqual([{ value: "off" }, { value: "on" }, { value: "on" }]);
  });

  it("fails when the consent cannot be read, and starts nothing", async () => {
    installFakeCore({ get_telemetry: () => Promise.reject("no config dir") });
    const { loadConsent } = await fresh();
    await expect(loadConsent()).rejects.toBe("no config dir");
    expect(init).not.toHaveBeenCalled();
  });
});

describe("what a crash report may carry", () => {
  const event = (): SentryTypes.ErrorEvent => ({
    type: undefined,
    message: "Check-out of /home/alice/ws/Q3 budget.xlsx failed",
    exception: {
      values: [
        {
          type: "Error",
          value: 'Upload of "payroll.csv" failed: fetch https://api.pwnedpasswords.com/range/5BAA6 refused',
          stacktrace: { frames: [{ filename: "varnholt://localhost/assets/index-abc.js", lineno: 1, colno: 2 }] },
        },
      ],
    },
    request: { url: "varnholt://localhost/index.html", headers: { "User-Agent": "x" } },
    breadcrumbs: [
      { category: "console", level: "error", message: "[varnholt] File is locked by Bob: C:\\Users\\bob\\a.docx", timestamp: 1 },
      { category: "fetch", type: "http", data: { url: "https://api.pwnedpasswords.com/range/5BAA6" }, timestamp: 2 },
      { category: "ui.click", message: 'button[title="report.pdf"]', timestamp: 3 },
    ],
    extra: { passphraseHash: "5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8" },
    release: "varnholt@1.1.3",
  });

  it("leaves out file names, paths, digests and addresses, and keeps the stack", async () => {
    const { scrubEvent } = await fresh();
    const scrubbed = scrubEvent(event());
    const text = JSON.stringify(scrubbed);
    for (const secret of ["alice", "budget", "payroll", "pwned", "5BAA6", "Bob", "bob", "report", "docx", "passphrase", "User-Agent"]) {
      expect(text).not.toContain(secret);
    }
    expect(scrubbed.exception!.values![0].stacktrace!.frames![0].filename).toBe("varnholt://localhost/assets/index-abc.js");
    expect(scrubbed.exception!.values![0].value).toBe("Upload of [redacted] failed: fetch [address] refused");
    expect(scrubbed.message).toBe("Check-out of [path] [file] failed");
    expect(scrubbed.breadcrumbs!.map((b) => b.category)).toEqual(["console", "fetch", "ui.click"]);
    expect(scrubbed.release).toBe("varnholt@1.1.3");
  });

  it.each([
    ["Cannot read properties of undefined (reading 'name')", "Cannot read properties of undefined (reading [redacted])"],
    ["Maximum call stack size exceeded", "Maximum call stack size exceeded"],
    ["digest 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "digest [value]"],
    ["prefix 21BD1 of the breach check", "prefix [value] of the breach check"],
    ["folder reports/2024 missing", "folder [path] missing"],
    ["key vh1_eyJ2IjoxLCJlbmRwb2ludCI6Imh0dHA", "key [value]"],
  ])("%s", async (text, scrubbed) => {
    const { scrubText } = await fresh();
    expect(scrubText(text)).toBe(scrubbed);
  });

  it("sends only while the stored consent is still on, at the moment of sending", async () => {
    const core = installFakeCore({ get_telemetry: "on" });
    const { beforeSend } = await fresh();
    expect(await beforeSend(event())).not.toBeNull();
    core.answer("get_telemetry", "off");
    expect(await beforeSend(event())).toBeNull();
    core.answer("get_telemetry", () => Promise.reject("no config dir"));
    expect(await beforeSend(event())).toBeNull();
  });
});
