import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { describe, expect, it, vi } from "vitest";
import { beforeSend } from "../lib/telemetry";
import { deferred, fail, installFakeCore } from "../test/fake-core";
import { aFile } from "../test/files";
import { SettingsExtras } from "./SettingsExtras";

/** A core whose consent file holds `stored` and follows set_telemetry. */
function consentCore(stored: string, answers: Record<string, unknown> = {}) {
  let value = stored;
  return installFakeCore({
    get_telemetry: () => value,
    set_telemetry: (args: { value: string }) => {
      value = args.value;
      return null;
    },
    ...answers,
  });
}

describe("crash-report switch", () => {
  it("shows off with a disabled button while loading; with nothing chosen, Turn on stores on", async () => {
    const loading = deferred<string>();
    const core = consentCore("", { get_telemetry: loading.answer });
    render(<SettingsExtras />);
    expect(screen.getByText("Off — nothing is sent.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Turn on" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => loading.resolve(""));
    await userEvent.click(screen.getByRole("button", { name: "Turn on" }));
    expect(core.argsOf("set_telemetry")).toEqual([{ value: "on" }]);
    expect(await screen.findByText("On — sends stack traces only, no file or workspace data.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Turn off" })).toBeTruthy();
  });

  it("turning it off stores off, and the page's reports are dropped at send time from then on", async () => {
    const core = consentCore("on");
    render(<SettingsExtras />);
    await userEvent.click(await screen.findByRole("button", { name: "Turn off" }));
    expect(core.argsOf("set_telemetry")).toEqual([{ value: "off" }]);
    expect(await screen.findByText("Off — nothing is sent.")).toBeTruthy();
    await expect(beforeSend({ type: undefined, message: "boom" })).resolves.toBeNull();
  });

  it("a refused change keeps the state shown, without a message", async () => {
    consentCore("off", { set_telemetry: fail("IO error: Permission denied") });
    render(<SettingsExtras />);
    await userEvent.click(await screen.findByRole("button", { name: "Turn on" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Turn on" }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByText("Off — nothing is sent.")).toBeTruthy();
  });
});

describe("audit export", () => {
  const kPath = "/home/alice/audit.csv";
  const report = aFile({ file_id: "aaaaaaaaaaaa", name: "report.pdf" });
  const hostile = aFile({ file_id: "bbbbbbbbbbbb", name: "=HYPERLINK(\"x\")", folder: "Legal" });

  it("asks where to save, lists, reads each history with progress, and writes the log there", async () => {
    vi.useFakeTimers({ now: Date.parse("2026-03-01T08:00:00Z"), toFake: ["Date"] });
    const listing = deferred();
    const reads = { aaaaaaaaaaaa: deferred(), bbbbbbbbbbbb: deferred() };
    const core = consentCore("off", {
      "plugin:dialog|save": kPath,
      list_files: listing.answer,
      get_file_history: (args: { fileId: "aaaaaaaaaaaa" }) => reads[args.fileId].promise,
      "plugin:fs|write_text_file": null,
    });
    render(<SettingsExtras />);
    const button = () => screen.getByRole("button", { name: /Export/ }) as HTMLButtonElement;
    await userEvent.click(button());
    expect(core.argsOf("plugin:dialog|save")).toEqual([
      { options: { defaultPath: "varnholt-audit-2026-03-01.csv", filters: [{ name: "CSV", extensions: ["csv"] }] } },
    ]);
    await waitFor(() => expect(button().disabled).toBe(true));
    expect(button().textContent).toBe("Export audit log");
    await act(async () => listing.resolve([report, hostile]));
    expect(button().textContent).toBe("Exporting 0/2…");
    await act(async () =>
      reads.bbbbbbbbbbbb.resolve([{ file_id: "bbbbbbbbbbbb", action: "locked", by: "-Eve", at: "2026-02-01T09:00:00Z", lock_type: "timed", expires_at: "2026-02-01T17:00:00Z" }]),
    );
    expect(button().textContent).toBe("Exporting 1/2…");
    await act(async () => reads.aaaaaaaaaaaa.reject("timeout"));
    await waitFor(() => expect(button().disabled).toBe(false));
    expect(button().textContent).toBe("Export audit log");
    expect(core.argsOf("plugin:fs|write_text_file")).toEqual([
      {
        path: kPath,
        contents:
          '"file_id","file_name","folder","action","by","at","lock_type","expires_at","reason"\n' +
          `"bbbbbbbbbbbb","'=HYPERLINK(""x"")","Legal","locked","'-Eve","2026-02-01T09:00:00Z","timed","2026-02-01T17:00:00Z",""\n` +
          '"__warning__","1 file omitted due to errors",,,,,,,\n' +
          '"__warning__","report.pdf (aaaaaaaaaaaa)",,,,,,,\n',
      },
    ]);
  });

  it.each([
    ["a cancelled save dialog does nothing more", { "plugin:dialog|save": null }, false],
    ["a failed listing writes nothing", { list_files: fail("Not connected — please connect to your workspace first") }, false],
    ["a failed write", { "plugin:fs|write_text_file": fail("IO error: Permission denied") }, true],
  ])("%s, and the button is usable again with no message", async (_, answers, wrote) => {
    const core = consentCore("off", {
      "plugin:dialog|save": kPath,
      list_files: [],
      "plugin:fs|write_text_file": null,
      ...answers,
    });
    render(<SettingsExtras />);
    await userEvent.click(screen.getByRole("button", { name: "Export audit log" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Export audit log" }) as HTMLButtonElement).disabled).toBe(false));
    expect(core.argsOf("plugin:fs|write_text_file")).toHaveLength(wrote ? 1 : 0);
    expect(toast.getToasts()).toEqual([]);
  });
});
