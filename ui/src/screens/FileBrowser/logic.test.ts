import { describe, expect, it } from "vitest";
import type { FileInfo } from "../../lib/core-api";
import { aFile } from "../../test/files";
import {
  checkFolderName,
  filesToDisplay,
  keptFocus,
  movedFocus,
  nextTheme,
  themeTitle,
  withFolder,
} from "./logic";

const names = (files: FileInfo[]) => files.map((f) => f.name);

describe("the visible list", () => {
  const listing = [
    aFile({ name: "Report.pdf", size: 10, status: "Available", uploaded_at: "2024-05-01T00:00:00+00:00" }),
    aFile({ name: "my_rep.txt", size: 30, status: "LockedByOther", uploaded_at: "not a time" }),
    aFile({ name: "my rep.txt", size: 20, status: "LockedByYou", uploaded_at: "2024-06-01T00:00:00+00:00" }),
    aFile({ name: "rep.txt", size: 20, status: "Available", uploaded_at: "2024-04-01T00:00:00+00:00" }),
    aFile({ name: "notes.md", folder: "docs", status: "LockedByYou" }),
    aFile({ name: "zeta.md", size: 20, status: "LockedExpired", uploaded_at: "2024-03-01T00:00:00+00:00" }),
  ];

  it.each([
    ["the root holds only files whose folder is empty", "", "", "name", ["my rep.txt", "my_rep.txt", "rep.txt", "Report.pdf", "zeta.md"]],
    ["a folder holds its own files", "docs", "", "name", ["notes.md"]],
    ["a search ignores case", "", "rep", "name", ["my rep.txt", "my_rep.txt", "rep.txt", "Report.pdf"]],
    ["a search keeps its surrounding blanks", "", " rep", "name", ["my rep.txt"]],
    ["a search of blanks filters nothing", "", "   ", "name", ["my rep.txt", "my_rep.txt", "rep.txt", "Report.pdf", "zeta.md"]],
    ["size: largest first, ties in listing order", "", "", "size", ["my_rep.txt", "my rep.txt", "rep.txt", "zeta.md", "Report.pdf"]],
    ["date: newest first, unreadable last", "", "", "date", ["my rep.txt", "Report.pdf", "rep.txt", "zeta.md", "my_rep.txt"]],
    ["status: own locks first, available last, ties in listing order", "", "", "status", ["my rep.txt", "my_rep.txt", "zeta.md", "Report.pdf", "rep.txt"]],
  ] as const)("%s", (_, folder, query, key, expected) => {
    expect(names(filesToDisplay(listing, folder, query, key))).toEqual(expected);
  });
});

describe("a new folder's name", () => {
  const folders = ["Invoices", "reports"];
  it.each([
    ["  Plans  ", { name: "Plans" }],
    ["   ", { empty: true }],
    ["a/b", { error: "Folder name cannot contain slashes" }],
    ["a\\b", { error: "Folder name cannot contain slashes" }],
    ["x".repeat(100), { name: "x".repeat(100) }],
    ["x".repeat(101), { error: "Folder name is too long (max 100 characters)" }],
    ["tab\there", { error: "Folder name contains invalid characters" }],
    ["nul\u0000", { error: "Folder name contains invalid characters" }],
    ["del\u007f", { error: "Folder name contains invalid characters" }],
    [".", { error: 'Folder name cannot be "." or begin with ".."' }],
    ["..", { error: 'Folder name cannot be "." or begin with ".."' }],
    ["..hidden", { error: 'Folder name cannot be "." or begin with ".."' }],
    [".config", { name: ".config" }],
    ["Invoices", { error: "Folder already exists" }],
    ["invoices", { name: "invoices" }],
  ])("%j", (text, expected) => {
    expect(checkFolderName(text, folders)).toEqual(expected);
  });

  it("joins the list in UTF-16 code unit order", () => {
    expect(withFolder(["b", "a", "Z"], "é")).toEqual(["Z", "a", "b", "é"]);
  });
});

describe("the theme button", () => {
  it("cycles light, dark, system, light with its titles", () => {
    expect([nextTheme("light"), nextTheme("dark"), nextTheme("system")]).toEqual(["dark", "system", "light"]);
    expect(themeTitle("system")).toBe("Theme: follow system (click for light)");
    expect(themeTitle("light")).toBe("Theme: light (click for dark)");
    expect(themeTitle("dark")).toBe("Theme: dark (click for system)");
  });
});

describe("keyboard focus", () => {
  it.each([
    ["ArrowDown", null, 0],
    ["ArrowUp", null, 4],
    ["ArrowDown", 4, 4],
    ["ArrowUp", 0, 0],
    ["ArrowDown", 2, 3],
    ["Home", 3, 0],
    ["End", null, 4],
  ] as const)("%s from %s over 5 rows: %s", (key, from, to) => {
    expect(movedFocus(key, from, 5)).toBe(to);
  });

  it.each([
    [3, 5, 3],
    [7, 5, 4],
    [2, 0, null],
    [null, 5, null],
  ])("focus %s kept over %d rows: %s", (focused, count, kept) => {
    expect(keptFocus(focused, count)).toBe(kept);
  });
});
