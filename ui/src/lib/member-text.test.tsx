import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { codePointName, memberInitial, MemberText, plainMemberText } from "./member-text";

// Names a member could write into the bucket, and what the page must show for each.
const kHostile: [what: string, name: string, shown: string][] = [
  ["a right-to-left override", "invoice_2026\u202Efdp.sh", "invoice_2026[U+202E]fdp.sh"],
  ["zero-width space, joiner and non-joiner", "re\u200Bport\u200C.p\u200Ddf", "re[U+200B]port[U+200C].p[U+200D]df"],
  ["a display name with a trailing zero-width space", "Alice\u200B", "Alice[U+200B]"],
  ["a line feed and a carriage return", "a\nBeing edited by Bob\r", "a[U+000A]Being edited by Bob[U+000D]"],
  ["line and paragraph separators", "one\u2028two\u2029", "one[U+2028]two[U+2029]"],
  ["embeddings, isolates and marks", "\u202Ax\u202B\u2066y\u2067\u2068z\u2069\u200E\u200F\u061C", "[U+202A]x[U+202B][U+2066]y[U+2067][U+2068]z[U+2069][U+200E][U+200F][U+061C]"],
  ["C0, DEL and C1 controls", "\u0000\u001B[31m\u007F\u0085\u009B", "[U+0000][U+001B][31m[U+007F][U+0085][U+009B]"],
  ["a byte-order mark, a word joiner and a soft hyphen", "\uFEFFa\u2060b\u00ADc", "[U+FEFF]a[U+2060]b[U+00AD]c"],
  ["a character outside the first plane", "tag\u{E0041}", "tag[U+E0041]"],
  ["a combining grapheme joiner and a variation selector", "rep\u034Fort.pdf\uFE00", "rep[U+034F]ort.pdf[U+FE00]"],
  ["Hangul fillers, inherent Khmer vowels, Mongolian selectors", "\u115F\u1160\u3164\uFFA0a\u17B4\u17B5\u180B\u180F", "[U+115F][U+1160][U+3164][U+FFA0]a[U+17B4][U+17B5][U+180B][U+180F]"],
  ["a holder posing with a grapheme joiner", "Alice\u034F", "Alice[U+034F]"],
  ["reserved and supplementary ignorables", "\uFFF0\u{1BCA0}\u{1D173}\u{E0000}\u{E0100}\u{E0FFF}", "[U+FFF0][U+1BCA0][U+1D173][U+E0000][U+E0100][U+E0FFF]"],
  ["plain names stay as they are", "Résumé – 東京 ✓ (final).pdf", "Résumé – 東京 ✓ (final).pdf"],
  ["right-to-left letters are no hidden characters", "שלום.txt", "שלום.txt"],
  ["the empty text", "", ""],
];

describe("member-written texts", () => {
  it.each(kHostile)("%s: the plain form", (_, name, shown) => {
    expect(plainMemberText(name)).toBe(shown);
  });

  it.each(kHostile)("%s: drawn isolated, each hidden character a marker", (_, name, shown) => {
    const { container } = render(<MemberText text={name} />);
    const bdi = container.querySelector("bdi")!;
    expect(bdi.getAttribute("dir")).toBe("auto");
    const drawn = [...bdi.childNodes]
      .map((n) => (n instanceof HTMLElement && n.hasAttribute("data-hidden-character") ? `[${n.textContent}]` : n.textContent))
      .join("");
    expect(drawn).toBe(shown);
    // Nothing of the hidden characters themselves reaches the page.
    expect(bdi.textContent).not.toMatch(/[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]/u);
  });

  it("marks exactly the controls, separators, format and default-ignorable characters of Unicode", () => {
    // The planes that hold any such character: the first two and the special-purpose one.
    const codes: number[] = [];
    for (let c = 0; c <= 0x1ffff; c++) if (c < 0xd800 || c > 0xdfff) codes.push(c);
    for (let c = 0xe0000; c <= 0xeffff; c++) codes.push(c);
    let all = "";
    for (let i = 0; i < codes.length; i += 8192) all += String.fromCodePoint(...codes.slice(i, i + 8192));
    // The engine's own character data, which the page's table must agree with.
    const expected = all.replace(/[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]/gu, (c) => `[${codePointName(c)}]`);
    const drawn = plainMemberText(all);
    if (drawn !== expected) {
      // Where the two part, rather than two texts of a million characters.
      let at = 0;
      while (drawn[at] === expected[at]) at++;
      expect(drawn.slice(at - 20, at + 20)).toBe(expected.slice(at - 20, at + 20));
    }
  });

  it("cut with an ellipsis carries the whole plain text as its tooltip", () => {
    const { container } = render(<MemberText text={"x\u202E".repeat(3)} truncate />);
    const bdi = container.querySelector("bdi")!;
    expect([bdi.className.includes("truncate"), bdi.title]).toEqual([true, "x[U+202E]x[U+202E]x[U+202E]"]);
  });

  it("an avatar's initial is the first character drawn: a bracket when the text starts hidden", () => {
    expect(["alice", "\u200BAlice", "\u{1D49C}da", "élise"].map(memberInitial)).toEqual(["A", "[", "\u{1D49C}", "É"]);
  });
});
