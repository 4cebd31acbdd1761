/**
 * Crash-report consent and the page's own crash reporting.
 *
 * The core keeps the choice in its consent file ("on", "off", or nothing yet). The page's client
 * starts at most once per page, only with consent and only when the build carries an endpoint.
 * Each event is sent only if the stored consent is still "on" at that moment, and only after
 * everything that could name a file, a path, a passphrase-derived value or a breach-check
 * address has been taken out of it.
 */
import * as Sentry from "@sentry/react";
import { invoke } from "./bridge";

export type ConsentState = "unset" | "on" | "off";

const kDsn: string = __SENTRY_DSN__;
let started = false;

async function storedConsent(): Promise<string> {
  return invoke<string>("get_telemetry");
}

/** Reads the stored choice; "on" starts the page's crash reporting. Fails when the core does. */
export async function loadConsent(): Promise<ConsentState> {
  const value = await storedConsent();
  if (value === "on") {
    startCrashReporting();
    return "on";
  }
  return value === "off" ? "off" : "unset";
}

/** Stores the choice; only once the core has accepted "on" does the page's reporting start. */
export async function setConsent(value: "on" | "off"): Promise<void> {
  await invoke("set_telemetry", { value });
  if (value === "on") startCrashReporting();
}

export const kNoPersonalData: Sentry.BrowserOptions["dataCollection"] = {
  userInfo: false,
  cookies: false,
  httpHeaders: false,
  httpBodies: [],
  urlQueryParams: false,
  stackFrameVariables: false,
};

function startCrashReporting(): void {
  if (started || !kDsn) return;
  Sentry.init({
    dsn: kDsn,
    // Personal data off: no user facts, cookies, headers, bodies, query parameters or variables.
    dataCollection: kNoPersonalData,
    beforeSend,
    beforeBreadcrumb: scrubBreadcrumb,
  });
  started = true;
}

// Absolute and relative paths, home-relative ones and Windows drive paths; any word with a slash.
const kPath = /\S*[\\/]\S*/g;
const kAddress = /\b[a-z][a-z0-9+.-]*:\/\/\S+/gi;
const kQuoted = /"[^"]*"|'[^']*'|“[^”]*”|‘[^’]*’|`[^`]*`/g;
// A name with an extension: report.pdf, backup.tar.gz.
const kFileName = /\b[\w-]+(?:\.[\w-]+)*\.[A-Za-z][A-Za-z0-9]{0,7}\b/g;
// Digests and their prefixes (the breach check sends five hexadecimal digits), ids, keys.
const kHex = /\b(?=[0-9a-fA-F]*\d)[0-9a-fA-F]{5,}\b/g;
const kOpaque = /[A-Za-z0-9+/_=-]{20,}/g;

/** The text with addresses, paths, quoted parts, file names and opaque values blanked out. */
export function scrubText(text: string): string {
  return text
    .replace(kAddress, "[address]")
    .replace(kQuoted, "[redacted]")
    .replace(kPath, "[path]")
    .replace(kFileName, "[file]")
    .replace(kOpaque, "[value]")
    .replace(kHex, "[value]");
}

/** Keeps what a breadcrumb is, never what it carried: no message, no data, no address. */
export function scrubBreadcrumb(crumb: Sentry.Breadcrumb): Sentry.Breadcrumb {
  const { category, level, timestamp, type } = crumb;
  return { category, level, timestamp, type };
}

/** The event as it may leave the page: stack traces and app facts, nothing the user typed. */
export function scrubEvent(event: Sentry.ErrorEvent): Sentry.ErrorEvent {
  const out: Sentry.ErrorEvent = { ...event };
  delete out.request;
  delete out.extra;
  delete out.user;
  delete out.server_name;
  if (out.message) out.message = scrubText(out.message);
  if (out.transaction) out.transaction = scrubText(out.transaction);
  if (out.logentry) out.logentry = { message: scrubText(out.logentry.message ?? "") };
  if (out.exception?.values) {
    out.exception = {
      values: out.exception.values.map((value) => ({
        ...value,
        value: value.value === undefined ? undefined : scrubText(value.value),
      })),
    };
  }
  if (out.breadcrumbs) out.breadcrumbs = out.breadcrumbs.map(scrubBreadcrumb);
  return out;
}

/** Sends nothing once the stored consent is no longer "on"; scrubs what it sends. */
export async function beforeSend(event: Sentry.ErrorEvent): Promise<Sentry.ErrorEvent | null> {
  let consent = "";
  try {
    consent = await storedConsent();
  } catch {
    // Unknown consent counts as none.
  }
  return consent === "on" ? scrubEvent(event) : null;
}
