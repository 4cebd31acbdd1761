/**
 * The two sections at the foot of the settings: "Privacy", the switch for anonymous crash
 * reports, and "Compliance", the export of the whole workspace's lock history as a CSV file.
 * Both report nothing on failure.
 */
import { FileSpreadsheet, LoaderCircle, ShieldCheck } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { auditCsv, auditFileName } from "../lib/audit-csv";
import { clock } from "../lib/clock";
import { api } from "../lib/core-api";
import { saveDialog, write_text_file } from "../lib/shell-services";
import { loadConsent, setConsent, type ConsentState } from "../lib/telemetry";
import { Button } from "./ui/button";

/** One titled section of the settings body. */
export function SettingsSection({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <section aria-labelledby={id} className="flex flex-col gap-2">
      <h3 id={id} className="text-sm font-medium">
        {title}
      </h3>
      {children}
    </section>
  );
}

function CrashReportSwitch() {
  const [consent, setConsentState] = useState<ConsentState | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let shown = true;
    loadConsent().then(
      (value) => shown && setConsentState(value),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  const on = consent === "on";
  const toggle = async () => {
    const next = on ? "off" : "on";
    setBusy(true);
    try {
      // Stored through the core; the page's reporter asks for it before sending anything.
      await setConsent(next);
      setConsentState(next);
    } catch {
      // The previous state stays.
    }
    setBusy(false);
  };

  return (
    <SettingsSection id="settings-privacy" title="Privacy">
      <div className="flex items-center gap-3 rounded-md border p-3">
        <ShieldCheck className="size-5 shrink-0 text-primary" aria-hidden />
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <p className="text-sm font-medium">Anonymous crash reports</p>
          <p className="text-xs text-muted-foreground">
            {on ? "On — sends stack traces only, no file or workspace data." : "Off — nothing is sent."}
          </p>
        </div>
        <Button size="sm" variant={on ? "outline" : "default"} disabled={consent === null || busy} onClick={() => void toggle()}>
          {on ? "Turn off" : "Turn on"}
        </Button>
      </div>
    </SettingsSection>
  );
}

function AuditExport() {
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [running, setRunning] = useState(false);

  const run = async () => {
    let path: string | null;
    try {
      path = await saveDialog({
        defaultPath: auditFileName(clock.now()),
        filters: [{ name: "CSV", extensions: ["csv"] }],
      });
    } catch {
      return;
    }
    if (!path) return;
    setRunning(true);
    try {
      const files = await api.listFiles();
      setProgress({ done: 0, total: files.length });
      const text = await auditCsv(files, api.getFileHistory, (done, total) => setProgress({ done, total }));
      await write_text_file(path, text);
    } catch {
      // A failed listing or write ends the export without a word.
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };

  return (
    <SettingsSection id="settings-compliance" title="Compliance">
      <div className="flex flex-col gap-2 rounded-md border p-3">
        <p className="text-sm font-medium">Audit log export</p>
        <p className="text-xs text-muted-foreground">
          CSV of every check-in / check-out / force-unlock for every file in this workspace. Useful for compliance
          reviews.
        </p>
        <Button size="sm" variant="outline" className="self-start" disabled={running} onClick={() => void run()}>
          {running ? <LoaderCircle className="animate-spin" aria-hidden /> : <FileSpreadsheet aria-hidden />}
          {progress ? `Exporting ${progress.done}/${progress.total}…` : "Export audit log"}
        </Button>
      </div>
    </SettingsSection>
  );
}

export function SettingsExtras() {
  return (
    <>
      <CrashReportSwitch />
      <AuditExport />
    </>
  );
}
