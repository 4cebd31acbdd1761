import { describe, expect, it } from "vitest";
import { deferred } from "../test/fake-core";
import { aFile } from "../test/files";
import { auditCsv, auditFileName, csvEscape } from "./audit-csv";
import type { LockHistoryEntry } from "./core-api";

describe("csvEscape", () => {
  it.each([
    ["plain.txt", '"plain.txt"'],
    ["", '""'],
    ['say "hi", then go', '"say ""hi"", then go"'],
    ["line one\nline two", '"line one\nline two"'],
    ["=SUM(A1).xlsx", `"'=SUM(A1).xlsx"`],
    ["+1 budget", `"'+1 budget"`],
    ["-rf", `"'-rf"`],
    ["@bob", `"'@bob"`],
    ["\tindented", `"'\tindented"`],
    ["\rreturn", `"'\rreturn"`],
    ['="x"', `"'=""x"""`],
    ["a=b", '"a=b"'],
  ])("%j → %s", (field, quoted) => expect(csvEscape(field)).toBe(quoted));
});

it("suggests a name with today's date in UTC", () => {
  // Just after midnight in a zone east of UTC it is still the previous day in UTC.
  expect(auditFileName(Date.parse("2026-03-01T00:30:00+02:00"))).toBe("varnholt-audit-2026-02-28.csv");
  expect(auditFileName(Date.parse("2026-03-01T23:59:59Z"))).toBe("varnholt-audit-2026-03-01.csv");
});

const kReport = aFile({ file_id: "aaaaaaaaaaaa", name: "report.pdf", folder: "" });
const kPlan = aFile({ file_id: "bbbbbbbbbbbb", name: "Åsa’s plan, v2.txt", folder: "Legal/2024" });
const kHostile = aFile({ file_id: "cccccccccccc", name: "=SUM(A1).xlsx", folder: "" });
const kNever = aFile({ file_id: "dddddddddddd", name: "never-locked.md", folder: "Legal/2024" });
const kBroken = aFile({ file_id: "eeeeeeeeeeee", name: "broken.bin", folder: "" });

const kHistories: Record<string, LockHistoryEntry[]> = {
  aaaaaaaaaaaa: [
    { file_id: "aaaaaaaaaaaa", action: "locked", by: "Alice", at: "2026-02-01T09:00:00Z", lock_type: "timed", expires_at: "2026-02-01T17:00:00Z" },
    { file_id: "aaaaaaaaaaaa", action: "unlocked", by: "Alice", at: "2026-02-01T10:00:00.5Z" },
    { file_id: "aaaaaaaaaaaa", action: "locked", by: "Bob", at: "2026-02-02T09:00:00Z", lock_type: "indefinite", expires_at: null },
    { file_id: "aaaaaaaaaaaa", action: "force_unlocked", by: "Alice", at: "2026-02-03T09:00:00Z", reason: 'Bob is "away", back\nMonday' },
  ],
  bbbbbbbbbbbb: [{ file_id: "bbbbbbbbbbbb", action: "locked", by: "Jürgen", at: "2026-02-04T08:00:00Z", lock_type: "timed", expires_at: "2026-02-04T16:00:00Z" }],
  cccccccccccc: [{ file_id: "cccccccccccc", action: "force_unlocked", by: "@mallory", at: "2026-02-05T08:00:00Z", reason: "-1+2" }],
  dddddddddddd: [],
};

async function read(fileId: string): Promise<LockHistoryEntry[]> {
  const entries = kHistories[fileId];
  if (!entries) throw "S3 error: Access denied";
  return entries;
}

describe("auditCsv", () => {
  it("writes the golden bytes: header, files in listing order, entries in stored order, then the warnings", async () => {
    const text = await auditCsv([kReport, kPlan, kHostile, kNever, kBroken], read);
    expect(text).toBe(
      [
        '"file_id","file_name","folder","action","by","at","lock_type","expires_at","reason"',
        '"aaaaaaaaaaaa","report.pdf","","locked","Alice","2026-02-01T09:00:00Z","timed","2026-02-01T17:00:00Z",""',
        '"aaaaaaaaaaaa","report.pdf","","unlocked","Alice","2026-02-01T10:00:00.5Z","","",""',
        '"aaaaaaaaaaaa","report.pdf","","locked","Bob","2026-02-02T09:00:00Z","indefinite","",""',
        '"aaaaaaaaaaaa","report.pdf","","force_unlocked","Alice","2026-02-03T09:00:00Z","","","Bob is ""away"", back\nMonday"',
        '"bbbbbbbbbbbb","Åsa’s plan, v2.txt","Legal/2024","locked","Jürgen","2026-02-04T08:00:00Z","timed","2026-02-04T16:00:00Z",""',
        `"cccccccccccc","'=SUM(A1).xlsx","","force_unlocked","'@mallory","2026-02-05T08:00:00Z","","","'-1+2"`,
        '"__warning__","1 file omitted due to errors",,,,,,,',
        '"__warning__","broken.bin (eeeeeeeeeeee)",,,,,,,',
        "",
      ].join("\n"),
    );
    // UTF-8 without a byte-order mark.
    const bytes = new TextEncoder().encode(text);
    expect(bytes[0]).toBe('"'.charCodeAt(0));
    expect(bytes.at(-1)).toBe(0x0a);
  });

  it("an empty workspace gives the header line alone; no failure gives no warning", async () => {
    const header = '"file_id","file_name","folder","action","by","at","lock_type","expires_at","reason"\n';
    expect(await auditCsv([], read)).toBe(header);
    expect(await auditCsv([kNever], read)).toBe(header);
  });

  it("reads 8 at a time, reports every file, keeps list order for rows and completion order for failures", async () => {
    const files = Array.from({ length: 20 }, (_, i) =>
      aFile({ file_id: `f${String(i).padStart(11, "0")}`, name: `n${i}` }),
    );
    const reads = new Map<string, ReturnType<typeof deferred<LockHistoryEntry[]>>>();
    let outstanding = 0;
    let most = 0;
    const progress: string[] = [];
    const done = auditCsv(
      files,
      (id) => {
        outstanding += 1;
        most = Math.max(most, outstanding);
        const d = deferred<LockHistoryEntry[]>();
        reads.set(id, d);
        return d.promise.finally(() => (outstanding -= 1));
      },
      (n, total) => progress.push(`${n}/${total}`),
    );
    const settle = async (i: number) => {
      const id = files[i]!.file_id;
      // Files 3 and 12 fail; every other file has one entry.
      if (i === 3 || i === 12) reads.get(id)!.reject("timeout");
      else reads.get(id)!.resolve([{ file_id: id, action: "locked", by: "A", at: `t${i}` }]);
      await new Promise((r) => setTimeout(r, 0));
    };
    await new Promise((r) => setTimeout(r, 0));
    expect(reads.size).toBe(8);
    // Settle the latest started read each time, so completions run against list order.
    const settled = new Set<number>();
    while (settled.size < files.length) {
      const started = [...reads.keys()].map((id) => files.findIndex((f) => f.file_id === id));
      const i = started.filter((n) => !settled.has(n)).at(-1)!;
      settled.add(i);
      await settle(i);
    }
    const text = await done;
    expect(most).toBe(8);
    expect(progress).toEqual(files.map((_, i) => `${i + 1}/20`));
    const lines = text.split("\n");
    const data = lines.slice(1, 19).map((l) => l.split(",")[5]);
    expect(data).toEqual(files.map((_, i) => `"t${i}"`).filter((_, i) => i !== 3 && i !== 12));
    expect(lines.slice(19)).toEqual([
      '"__warning__","2 files omitted due to errors",,,,,,,',
      // File 12 started later but finished first.
      `"__warning__","n12 (${files[12]!.file_id})",,,,,,,`,
      `"__warning__","n3 (${files[3]!.file_id})",,,,,,,`,
      "",
    ]);
  });
});
