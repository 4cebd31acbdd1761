import { render, screen, within } from "@testing-library/react";
import { expect, it } from "vitest";
import { formatDatetime } from "../lib/intl-time";
import { ActivityLog } from "./ActivityLog";

it("draws one row per entry in the order given, with its label, author, file, time and reason", () => {
  render(
    <ActivityLog
      fileName="plan.docx"
      entries={[
        { file_id: "aaaaaaaaaaaa", action: "force_unlocked", by: "Alice", at: "2026-02-03T09:00:00Z", reason: "Bob is away" },
        { file_id: "aaaaaaaaaaaa", action: "unlocked", by: "Bob", at: "not a time" },
        { file_id: "aaaaaaaaaaaa", action: "locked", by: "Bob", at: "2026-02-01T09:00:00Z", lock_type: "timed", expires_at: "2026-02-01T17:00:00Z" },
      ]}
    />,
  );
  const rows = within(screen.getByRole("list", { name: "Activity" })).getAllByRole("listitem");
  expect(rows.map((r) => r.textContent)).toEqual([
    `Lock brokenAlice on plan.docx${formatDatetime("2026-02-03T09:00:00Z")}Reason: Bob is away`,
    "ReleasedBob on plan.docxnot a time",
    `Started editingBob on plan.docx${formatDatetime("2026-02-01T09:00:00Z")}`,
  ]);
  // The lock type and expiry are not shown.
  expect(rows[2]!.textContent).not.toContain("timed");
});

it("names the entry's file id when no file name is given, and shows no empty reason", () => {
  render(<ActivityLog entries={[{ file_id: "bbbbbbbbbbbb", action: "locked", by: "Ann", at: "2026-01-01T00:00:00Z", reason: "" }]} />);
  expect(screen.getByRole("listitem").textContent).toContain("Ann on bbbbbbbbbbbb");
  expect(screen.queryByText(/Reason:/)).toBeNull();
});
