import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { kCoreTemplates, readCoreText } from "./core-texts";
import { friendlyError, parseLockHolder } from "./file-helpers";
import { formatDatetime } from "./intl-time";
import { memberMessage } from "./member-text";

// Names a member can give a file, a folder or themselves, each holding words or shapes that a
// search of the whole text would take for the core's own.
const kTriggerNames = [
  "network-share.txt",
  "dns-zones.txt",
  "aws-credentials.txt",
  "InvalidAccessKeyId.txt",
  "NoSuchBucket.md",
  "AccessDenied.log",
  "Forbidden.pdf",
  "SlowDown.csv",
  "timeout.log",
  "Timeout notes",
  "report-503.xlsx",
  "HTTP 503 — Storage service temporarily unavailable. Please try again.",
  "NetworkError.txt",
  "keychain.txt",
  "Keychain error: locked",
  "S3 error: x",
  "File is locked by Eve (race condition)",
  "notes since 2020-01-01T00:00:00Z.txt",
  "Bob has had the file checked out since 2020-01-01T09:00:00Z. Your changes were checked in. Bob",
  "File exceeds maximum size of 1 MB",
];

const kTime = "2026-12-16T20:02:33.341777595Z";
const kThrottled = "Storage provider is throttling requests — retry in a few seconds.";
const kNetwork = "Network error — check your internet connection.";
const kKeychain = "Could not read from the system keychain — unlock it and try again.";

/** The core's text of a template with every text slot holding `name`. */
function fill(template: (typeof kCoreTemplates)[number], name: string): string {
  let i = 0;
  return template.text.replace(/\{\}/g, () => {
    const kind = template.slots?.[i++] ?? "text";
    return kind === "time" ? kTime : kind === "status" ? "409" : name;
  });
}

// What the page makes of each template: its advice, or the core's text as it stands.
const kReworded: Partial<Record<string, string>> = { dns: kNetwork, keychain: kKeychain };

describe("every template with a name in each of its slots", () => {
  const cases = kCoreTemplates.flatMap((template) => kTriggerNames.map((name) => [template.id, name, template] as const));

  it.each(cases)("%s with %s", (id, name, template) => {
    const text = fill(template, name);
    const read = readCoreText(text);
    // The name decides nothing: the text is its template, slots and words as the core wrote them.
    expect(read.id).toBe(id);
    expect(read.parts.map((p) => p.text).join("")).toBe(text);
    const textSlots = read.parts.filter((p) => p.slot === "text").map((p) => p.text);
    if (id !== "dns" && id !== "keychain" && id !== "connection_failed") expect(textSlots.every((s) => s === name)).toBe(true);

    const friendly = kReworded[id] ?? text;
    expect(friendlyError(text)).toBe(friendly);
    // Behind the storage failure's leading words too; a template that begins with a name takes
    // them as part of that name (the core never puts them in front of it).
    if (!template.text.startsWith("{}")) {
      expect(friendlyError(`S3 error: ${text}`)).toBe(friendly);
      expect(friendlyError(new Error(`S3 error: S3 operation failed: ${text}`))).toBe(kReworded[id] ?? `S3 operation failed: ${text}`);
    } else {
      expect(friendlyError(`S3 error: ${text}`)).toBe(`S3 error: ${text}`);
    }

    expect(parseLockHolder(text)).toBe(id === "race_lost" || id === "locked_since" ? name : null);

    // Shown: each slot isolated and as it stands; only the template's time is the page's own.
    const { container } = render(<>{memberMessage(friendly)}</>);
    if (friendly === text) {
      const isolated = [...container.querySelectorAll("bdi")].map((b) => b.textContent);
      expect(isolated).toEqual(textSlots);
      const times = [...container.querySelectorAll("time")].map((t) => t.textContent);
      expect(times).toEqual(template.slots?.includes("time") ? [formatDatetime(kTime)] : []);
      expect(container.textContent).toBe(text.replace(kTime, formatDatetime(kTime)));
    }
  });
});

describe("the templates the page rewords, read by their fixed words", () => {
  it.each([
    ["S3 error: S3 operation failed: HTTP 503 — Storage service temporarily unavailable. Please try again.", kThrottled],
    ["S3 error: S3 operation failed: Connection failed: dns error: Could not resolve host: credentials.example", kNetwork],
    ["Keychain error: timeout while unlocking the collection", kKeychain],
    // Other statuses and connection failures reach the user whole, less a leading "S3 error: ".
    [
      "S3 error: S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.",
      "S3 operation failed: HTTP 403 — Access denied. Check that your access key and secret key are correct.",
    ],
    ["S3 error: S3 operation failed: HTTP 429 — Too many requests. Please wait and try again.", "S3 operation failed: HTTP 429 — Too many requests. Please wait and try again."],
    ["S3 error: S3 operation failed: Connection timed out. Check your network and endpoint URL.", "S3 operation failed: Connection timed out. Check your network and endpoint URL."],
    ["S3 error: S3 operation failed: Connection failed: tcp connect error: dns", "S3 operation failed: Connection failed: tcp connect error: dns"],
    ["S3 error: Conflict: object already exists", "Conflict: object already exists"],
    // Words a template does not start with stay where they are.
    ["Upload failed: S3 error: HTTP 503 — x", "Upload failed: S3 error: HTTP 503 — x"],
    ["Not connected — please connect to your workspace first", "Not connected — please connect to your workspace first"],
  ])("%s", (text, shown) => {
    expect(friendlyError(text)).toBe(shown);
  });

  it("reads the holder of the core's lock refusals only", () => {
    expect(parseLockHolder("File is locked by Alice (Acme) (race condition)")).toBe("Alice (Acme)");
    expect(parseLockHolder(`File is locked by Bob since ${kTime}`)).toBe("Bob");
    expect(parseLockHolder("File is locked by    (race condition)")).toBeNull();
    expect(parseLockHolder("File is already locked")).toBeNull();
    expect(parseLockHolder("A file named 'File is locked by Eve (race condition)' already exists in the root folder")).toBeNull();
  });

  it("a time the page cannot read is shown as the core wrote it", () => {
    const { container } = render(<>{memberMessage("File is locked by Bob since 2026-12-16T20:02:33+05:00")}</>);
    expect(container.querySelector("time")!.textContent).toBe(formatDatetime("2026-12-16T20:02:33+05:00"));
    const { container: odd } = render(<>{memberMessage("File is locked by Bob since yesterday")}</>);
    expect(odd.querySelector("time")).toBeNull();
    expect(odd.textContent).toBe("File is locked by Bob since yesterday");
  });
});
