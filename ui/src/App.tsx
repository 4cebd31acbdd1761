/**
 * The page's root: which screen shows, reconnecting to the saved workspace by itself, the daily
 * update check, the consent question and the toast area. The page never returns to "loading".
 */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { ErrorBoundary } from "./components/ErrorBoundary";
import LoadingScreen from "./components/LoadingScreen";
import { Toaster } from "./components/ui/sonner";
import { clock } from "./lib/clock";
import { api, errorText } from "./lib/core-api";
import { loadConsent } from "./lib/telemetry";
import { checkForUpdate, isSnoozed, kUpdateCheckIntervalMs, type Update } from "./lib/updater";

export type Page = "loading" | "setup" | "browser";

/**
 * What the loading screen gives way to: the two screens, the consent question and the update
 * card. Their scripts are chunks of their own, loaded while the loading screen shows and
 * auto-connect runs, so the first frame waits only for the script that draws it.
 */
export async function loadLaterParts() {
  const [setup, browser, consent, update] = await Promise.all([
    import("./screens/BucketSetup"),
    import("./screens/FileBrowser"),
    import("./components/TelemetryConsentDialog"),
    import("./components/UpdateToast"),
  ]);
  return {
    BucketSetup: setup.default,
    FileBrowser: browser.default,
    TelemetryConsentDialog: consent.TelemetryConsentDialog,
    UpdateToast: update.UpdateToast,
  };
}
type LaterParts = Awaited<ReturnType<typeof loadLaterParts>>;

/**
 * Whether the core holds a workspace already: so it does when the page is loaded anew. The
 * question takes the workspace as the core's other commands do, beside them, and answers at once.
 */
async function connectedAlready(): Promise<boolean> {
  try {
    await api.checkModifiedFiles([]);
    return true;
  } catch {
    return false;
  }
}

/** Connects with the saved configuration and passphrase: "browser", "setup", or the failure. */
async function autoConnect(): Promise<Page> {
  // Connecting again would wait for every command in flight, a folder upload to its end, and
  // then hold back all that follows: a page loaded anew goes on with the workspace the core holds.
  if (await connectedAlready()) return "browser";
  const config = await api.loadSavedConfig();
  if (!config) return "setup";
  const passphrase = await api.loadSavedPassphrase(config.bucket);
  if (!passphrase) return "setup";
  await api.setupBucket({
    endpoint: config.endpoint,
    bucket: config.bucket,
    access_key: config.access_key,
    secret_key: config.secret_key,
    region: config.region,
    display_name: config.display_name,
    default_lock_type: config.default_lock_type,
    default_ttl_hours: config.default_ttl_hours,
    workspace_dir: config.workspace_dir,
    passphrase,
  });
  return "browser";
}

export default function App() {
  const [page, setPage] = useState<Page>("loading");
  const [autoConnectError, setAutoConnectError] = useState<string | null>(null);
  const [update, setUpdate] = useState<Update | null>(null);
  const [consentOpen, setConsentOpen] = useState(false);
  const [parts, setParts] = useState<LaterParts | Error | null>(null);

  // The index page's own loading markup goes as the page's first drawing takes its place.
  useLayoutEffect(() => document.getElementById("boot")?.remove(), []);

  // Four tasks at once; none holds back the loading screen or the others.
  useEffect(() => {
    let shown = true;

    loadLaterParts().then(
      (loaded) => shown && setParts(loaded),
      (error: unknown) => shown && setParts(error instanceof Error ? error : new Error(String(error))),
    );

    // The interval runs from start-up; a snooze skips checks but never moves them.
    const check = () => {
      if (isSnoozed(clock.now())) return;
      checkForUpdate().then((found) => {
        if (shown && found) setUpdate(found);
      });
    };
    check();
    const timer = clock.setInterval(check, kUpdateCheckIntervalMs);

    // A consent that cannot be read asks nothing and starts nothing.
    loadConsent().then(
      (consent) => shown && consent === "unset" && setConsentOpen(true),
      () => {},
    );

    autoConnect().then(
      (next) => shown && setPage(next),
      (error) => {
        if (!shown) return;
        setAutoConnectError(errorText(error));
        setPage("setup");
      },
    );
    return () => {
      shown = false;
      clock.clearInterval(timer);
    };
  }, []);

  const told = useRef(false);
  useEffect(() => {
    if (page !== "setup" || autoConnectError === null || told.current) return;
    // The core's raw text, once: an id keeps a repeated effect from showing it twice.
    told.current = true;
    toast.error(`Auto-connect failed: ${autoConnectError}`, { id: "auto-connect" });
  }, [page, autoConnectError]);

  // A chunk the page was built with that does not load is a broken build: the crash report's.
  if (parts instanceof Error) throw parts;
  if (page === "loading" || parts === null) return <LoadingScreen />;
  const { BucketSetup, FileBrowser, TelemetryConsentDialog, UpdateToast } = parts;

  return (
    <>
      <Toaster />
      {update && <UpdateToast update={update} onDismiss={() => setUpdate(null)} />}
      {page === "setup" ? (
        <BucketSetup onConnected={() => setPage("browser")} />
      ) : (
        <ErrorBoundary onReset={() => setPage("setup")}>
          <FileBrowser onDisconnected={() => setPage("setup")} />
        </ErrorBoundary>
      )}
      <TelemetryConsentDialog open={consentOpen} onDone={() => setConsentOpen(false)} />
    </>
  );
}
