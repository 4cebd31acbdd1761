import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatDatetime, formatRelativeTime, syncedText } from "./intl-time";

const kNow = Date.parse("2024-06-15T12:00:00Z");
const at = (seconds: number) => new Date(kNow + seconds * 1000).toISOString();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(kNow);
  vi.spyOn(navigator, "language", "get").mockReturnValue("en-US");
});

afterEach(() => {
  vi.useRealTimers();
});

describe("formatRelativeTime", () => {
  it.each([
    [-59, "59 seconds ago"],
    [-3599, "60 minutes ago"],
    [-86399, "24 hours ago"],
    [-604799, "7 days ago"],
    [-604800, "Jun 8, 2024"],
    [-90, "1 minute ago"],
    [90, "in 2 minutes"],
    [-86400, "yesterday"],
    [0, "now"],
    [300, "in 5 minutes"],
  ])("%d seconds", (seconds, text) => {
    expect(formatRelativeTime(at(seconds))).toBe(text);
  });

  it("gives the empty text for an empty or unreadable time", () => {
    expect(formatRelativeTime("")).toBe("");
    expect(formatRelativeTime("yesterday-ish")).toBe("");
    expect(formatDatetime("")).toBe("");
    expect(formatDatetime("2024-13-45")).toBe("");
  });

  it("falls back to English for a refused locale and for an empty language setting", () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("not a locale!");
    expect(formatRelativeTime(at(-120))).toBe("2 minutes ago");
    vi.spyOn(navigator, "language", "get").mockReturnValue("");
    expect(formatRelativeTime(at(-120))).toBe("2 minutes ago");
  });

  it("follows the web view's language", () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("de");
    expect(formatRelativeTime(at(-120))).toBe("vor 2 Minuten");
  });
});

describe("formatDatetime", () => {
  it("writes the short date with hour and two-digit minutes", () => {
    expect(formatDatetime("2024-06-15T09:05:00Z")).toMatch(/^Jun 15, 2024, \d{1,2}:05\s?[AP]M$/);
  });
});

describe("the sync indicator's age", () => {
  it.each([
    [59_900, "Synced 59s ago"],
    [60_000, "Synced 1m ago"],
    [3_599_000, "Synced 59m ago"],
    [3_600_000, "Synced 1h ago"],
    [2 * 86_400_000, "Synced 48h ago"],
  ])("%d ms: %s", (elapsed, text) => {
    expect(syncedText(elapsed)).toBe(text);
  });
});
