/**
 * The page's root: which screen shows, reconnecting to the saved workspace by itself, and the
 * toast area. The page never returns to "loading".
 */
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { ErrorBoundary } from "./components/ErrorBoundary";
import LoadingScreen from "./components/LoadingScreen";
import { Toaster } from "./components/ui/sonner";
import { api, error_text } from "./lib/core-api";
import BucketSetup from "./screens/BucketSetup";
import FileBrowser from "./screens/FileBrowser";

export type Page = "loading" | "setup" | "browser";

/** Connects with the saved configuration and passphrase: "browser", "setup", or the failure. */
async function auto_connect(): Promise<Page> {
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

  useEffect(() => {
    let shown = true;
    auto_connect().then(
      (next) => shown && setPage(next),
      (error) => {
        if (!shown) return;
        setAutoConnectError(error_text(error));
        setPage("setup");
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  useEffect(() => {
    if (page !== "setup" || autoConnectError === null) return;
    // The core's raw text, once: an id keeps a repeated effect from showing it twice.
    toast.error(`Auto-connect failed: ${autoConnectError}`, { id: "auto-connect" });
    setAutoConnectError(null);
  }, [page, autoConnectError]);

  if (page === "loading") return <LoadingScreen />;

  return (
    <>
      <Toaster />
      {page === "setup" ? (
        <BucketSetup onConnected={() => setPage("browser")} />
      ) : (
        <ErrorBoundary onReset={() => setPage("setup")}>
          <FileBrowser onDisconnected={() => setPage("setup")} />
        </ErrorBoundary>
      )}
    </>
  );
}
