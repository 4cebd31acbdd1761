/** Times and counts written in the web view's language. */
import { clock } from "./clock";

// Made once per locale and kept for the life of the page.
const relative_formats = new Map<string, Intl.RelativeTimeFormat>();
const date_formats = new Map<string, Intl.DateTimeFormat>();
const datetime_formats = new Map<string, Intl.DateTimeFormat>();
const number_formats = new Map<string, Intl.NumberFormat>();

function currentLocale(): string {
  // Can be empty while the web view starts, so it is read anew on every call.
  return navigator.language || "en";
}

function cached<T>(table: Map<string, T>, make: (locale: string) => T): T {
  const locale = currentLocale();
  let format = table.get(locale);
  if (!format) {
    try {
      format = make(locale);
    } catch {
      // A refused locale gets the "en" formatter, kept under the refused key.
      format = make("en");
    }
    table.set(locale, format);
  }
  return format;
}

const relative = () =>
  cached(relative_formats, (l) => new Intl.RelativeTimeFormat(l, { numeric: "auto" }));
const shortDate = () =>
  cached(date_formats, (l) => new Intl.DateTimeFormat(l, { year: "numeric", month: "short", day: "numeric" }));
const shortDatetime = () =>
  cached(datetime_formats, (l) =>
    new Intl.DateTimeFormat(l, { year: "numeric", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }),
  );

function parse(time: string): number | null {
  const t = Date.parse(time);
  return Number.isNaN(t) ? null : t;
}

const kSteps: [limit: number, size: number, unit: Intl.RelativeTimeFormatUnit][] = [
  [60, 1, "second"],
  [3600, 60, "minute"],
  [86400, 3600, "hour"],
  [604800, 86400, "day"],
];

/** "5 minutes ago", "in 2 minutes", or the short date a week and more away; "" when unreadable. */
export function formatRelativeTime(time: string): string {
  const t = parse(time);
  if (t === null) return "";
  try {
    // Math.round takes halves toward the future (up), for past and future alike.
    const seconds = Math.round((t - clock.now()) / 1000);
    const a = Math.abs(seconds);
    const step = kSteps.find(([limit]) => a < limit);
    if (!step) return shortDate().format(t);
    return relative().format(Math.round(seconds / step[1]), step[2]);
  } catch {
    return "";
  }
}

/** The short date with hour and minutes; "" when unreadable. */
export function formatDatetime(time: string): string {
  const t = parse(time);
  if (t === null) return "";
  try {
    return shortDatetime().format(t);
  } catch {
    return "";
  }
}

/** A whole number with the digit grouping of the web view's language: 12,345 in English. */
export function formatCount(n: number): string {
  return cached(number_formats, (l) => new Intl.NumberFormat(l)).format(n);
}

/** "Synced 5s ago", "Synced 3m ago", "Synced 48h ago" for the time since the last listing. */
export function syncedText(elapsed_ms: number): string {
  const s = Math.floor(Math.max(0, elapsed_ms) / 1000);
  if (s < 60) return `Synced ${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `Synced ${m}m ago`;
  return `Synced ${Math.floor(m / 60)}h ago`;
}
