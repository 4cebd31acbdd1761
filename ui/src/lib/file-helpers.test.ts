import { describe, expect, it } from "vitest";
import type { FileInfo } from "./core-api";
import { cutAtCodePoint, fileKind, formatSize, friendlyError, sortFiles } from "./file-helpers";

// The wording rules, template by template and name by name, are core-texts.test.tsx.
describe("friendlyError", () => {
  it("reads an error object's message and converts any other value to text", () => {
    expect(friendlyError(new Error("S3 error: Conflict: object already exists"))).toBe("Conflict: object already exists");
    expect(friendlyError(503)).toBe("503");
    expect(friendlyError(null)).toBe("null");
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741824, "1.0 GB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ])("%d bytes", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("fileKind", () => {
  it.each([
    ["budget.XLSX", "spreadsheet"],
    ["scan.dicom", "image"],
    ["clip.webm", "video"],
    ["voice.m4a", "audio"],
    ["archive.TAR", "archive"],
    ["backup.tar.gz", "archive"],
    ["pdf", "pdf"],
    ["notes.md", "document"],
    ["main.cpp", "code"],
    ["trailing.", "other"],
    ["README", "other"],
  ])("%s", (name, kind) => {
    expect(fileKind(name).kind).toBe(kind);
  });
});

describe("sortFiles", () => {
  const file = (file_id: string, fields: Partial<FileInfo>): FileInfo => ({
    file_id,
    name: file_id,
    folder: "",
    size: 0,
    uploaded_by: "a",
    uploaded_at: "2024-01-01T00:00:00Z",
    version: 1,
    status: "Available",
    ...fields,
  });

  it("sorts a copy by each key, stable within equal entries", () => {
    const files = [
      file("a", { name: "beta", size: 10, uploaded_at: "not a time", status: "Available" }),
      file("b", { name: "alpha", size: 30, uploaded_at: "2024-03-01T00:00:00Z", status: "LockedExpired" }),
      file("c", { name: "Gamma", size: 10, uploaded_at: "2024-02-01T00:00:00Z", status: "LockedByOther" }),
      file("d", { name: "delta", size: 20, uploaded_at: "", status: "LockedByYou" }),
      file("e", { name: "epsilon", size: 20, uploaded_at: "2024-02-01T00:00:00Z", status: "Available" }),
    ];
    const ids = (list: FileInfo[]) => list.map((f) => f.file_id).join("");
    expect(ids(sortFiles(files, "name"))).toBe("badec");
    expect(ids(sortFiles(files, "size"))).toBe("bdeac");
    expect(ids(sortFiles(files, "date"))).toBe("bcead");
    expect(ids(sortFiles(files, "status"))).toBe("dcbae");
    expect(ids(files)).toBe("abcde");
  });

  it("puts an unknown status after all known ones", () => {
    const files = [file("x", { status: "Other" as FileInfo["status"] }), file("y", {})];
    expect(sortFiles(files, "status").map((f) => f.file_id)).toEqual(["y", "x"]);
  });
});

describe("cutAtCodePoint", () => {
  const face = "\u{1F600}"; // two UTF-16 code units
  it.each([
    ["short", 50, "short"],
    ["a".repeat(60), 50, "a".repeat(50)],
    ["a".repeat(49) + face, 50, "a".repeat(49)],
    ["a".repeat(48) + face + "b", 50, "a".repeat(48) + face],
    [face.repeat(30), 50, face.repeat(25)],
  ])("%j cut at %d", (text, max, cut) => {
    expect(cutAtCodePoint(text, max)).toBe(cut);
    expect(cutAtCodePoint(text, max).length).toBeLessThanOrEqual(max);
  });
});
