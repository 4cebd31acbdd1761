import { describe, expect, it } from "vitest";
import { scorePassphrase } from "./passphrase";

describe("scorePassphrase", () => {
  // length, classes present → score; the characters make up exactly those classes.
  const make = (length: number, classes: number) => {
    const pool = ["a", "B", "7", "!"].slice(0, classes);
    return Array.from({ length }, (_, i) => pool[i % classes]).join("");
  };
  const kTable: [lengths: number[], scores: number[]][] = [
    [[0, 1, 7], [0, 0, 0, 0]],
    [[8, 11], [1, 1, 2, 2]],
    [[12, 15], [1, 2, 2, 3]],
    [[16, 40], [2, 2, 3, 3]],
  ];
  for (const [lengths, scores] of kTable) {
    for (const length of lengths) {
      it.each([1, 2, 3, 4].map((classes) => [length, classes, scores[classes - 1]]))(
        "length %i with %i classes scores %i",
        (length, classes, score) => {
          const text = length === 0 ? "" : make(length, Math.min(classes, length));
          expect(scorePassphrase(text).score).toBe(score);
        },
      );
    }
  }

  it.each([
    ["Too short (min 8)", "aB3!aB3", 0, "bg-destructive"],
    ["Weak — add length or variety", "abcdefgh", 1, "bg-destructive"],
    ["Fair — meets minimum", "abcDEF12", 2, "bg-accent"],
    ["Strong", "abcDEF12!xyz", 3, "bg-green-600"],
  ])("%s", (label, text, score, color) => {
    expect(scorePassphrase(text)).toEqual({ score, label, color_class: color });
  });

  it.each([
    // Letters with accents, spaces and punctuation are the fourth class, not letters.
    ["éééééééé", 1],
    ["abcdefgé", 1],
    ["abcDEFgé", 2],
    ["abc defg", 1],
    ["abcDEF1 ", 2], // four classes at length 8
    ["ÄBCDEFGHIJKLmnop", 3], // three classes (A-Z, a-z, the Ä) at length 16
    // An emoji is two code units: seven characters, eight units, long enough.
    ["abcdef😀", 1],
    ["abcdef😀".slice(0, 7), 0],
    ["abcdefghij😀", 2], // 12 units, two classes
  ])("%s scores %i", (text, score) => {
    expect(scorePassphrase(text).score).toBe(score);
  });
});
