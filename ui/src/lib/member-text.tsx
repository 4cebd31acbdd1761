/**
 * Texts that members of the workspace wrote (file and folder names, display names, lock holders,
 * break-lock reasons) as the page shows them. Such a text can lie about itself: a right-to-left
 * override turns "invoice_2026\u202Efdp.sh" into what reads as a PDF, zero-width characters make
 * three different names read "report.pdf", a line break adds a line of its own. So each is drawn
 * isolated from the text around it, and every control, format or default-ignorable character in
 * it is drawn as a visible marker ("U+202E"). Only the display changes: the stored text is never
 * touched.
 */
import type { ReactNode } from "react";
import { cn } from "./cn";
import { readCoreText } from "./core-texts";
import { formatDatetime } from "./intl-time";

/**
 * The characters Unicode calls default-ignorable (its Default_Ignorable_Code_Point property): a
 * text renderer draws nothing for them, so "rep\u034Fort.pdf" (a combining grapheme joiner) or
 * "repo\uFE00rt.pdf" (a variation selector) reads "report.pdf". Most are format characters
 * already; the others are letters and marks that draw as nothing: Hangul fillers, inherent Khmer
 * vowels, Mongolian and other variation selectors, the grapheme joiner, the reserved tag block.
 * First and last code point of each range. The shell marks from the same list (member_text.cpp).
 */
export const kDefaultIgnorable: readonly (readonly [number, number])[] = [
  [0x00ad, 0x00ad],
  [0x034f, 0x034f],
  [0x061c, 0x061c],
  [0x115f, 0x1160],
  [0x17b4, 0x17b5],
  [0x180b, 0x180f],
  [0x200b, 0x200f],
  [0x202a, 0x202e],
  [0x2060, 0x206f],
  [0x3164, 0x3164],
  [0xfe00, 0xfe0f],
  [0xfeff, 0xfeff],
  [0xffa0, 0xffa0],
  [0xfff0, 0xfff8],
  [0x1bca0, 0x1bca3],
  [0x1d173, 0x1d17a],
  [0xe0000, 0xe0fff],
];

const escaped = (c: number) => `\\u{${c.toString(16)}}`;

// C0 and C1 controls, format characters (bidi embeddings, overrides, isolates and marks,
// zero-width spaces and joiners, the byte-order mark, soft hyphens), line and paragraph separators,
// and every default-ignorable character.
const kHidden = new RegExp(
  `[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}${kDefaultIgnorable.map(([a, b]) => `${escaped(a)}-${escaped(b)}`).join("")}]`,
  "gu",
);

/** "U+202E" for a character: four hexadecimal digits at least, in capitals. */
export function codePointName(character: string): string {
  return `U+${character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`;
}

/** The text cut into plain runs and the characters to be shown as markers, in order. */
export function memberTextParts(text: string): { text: string; hidden: boolean }[] {
  const parts: { text: string; hidden: boolean }[] = [];
  let from = 0;
  for (const match of text.matchAll(kHidden)) {
    if (match.index > from) parts.push({ text: text.slice(from, match.index), hidden: false });
    parts.push({ text: match[0], hidden: true });
    from = match.index + match[0].length;
  }
  if (from < text.length) parts.push({ text: text.slice(from), hidden: false });
  return parts;
}

/**
 * The plain-text form, for what the page cannot draw itself (tooltips, accessible labels): each
 * marker as "[U+202E]". The shell draws the tray menu and desktop notices the same way.
 */
export function plainMemberText(text: string): string {
  return text.replace(kHidden, (c) => `[${codePointName(c)}]`);
}

/** The first character as an avatar shows it, upper-cased: "[" when the text starts hidden. */
export function memberInitial(text: string): string {
  return String.fromCodePoint(plainMemberText(text).codePointAt(0) ?? 0x3f).toUpperCase();
}

/** The runs of a text with its hidden characters as small boxed markers. */
export function memberTextNodes(text: string): ReactNode[] {
  return memberTextParts(text).map((part, i) =>
    part.hidden ? (
      <span
        key={i}
        data-hidden-character
        className="mx-px inline-block rounded-sm border border-current px-0.5 align-middle font-mono text-[0.7em] leading-tight opacity-80"
      >
        {codePointName(part.text)}
      </span>
    ) : (
      part.text
    ),
  );
}

export interface MemberTextProps {
  text: string;
  className?: string;
  /** Cut with an ellipsis when it does not fit, the whole text on hover and for screen readers. */
  truncate?: boolean;
  /** Wrapped anywhere and cut with an ellipsis after three lines, the whole text on hover. */
  clamp?: boolean;
  children?: ReactNode;
}

/**
 * A member-written text, isolated from its surroundings and with its hidden characters shown.
 * `children`, when given, are drawn in its place (a marked search match made of the same text).
 */
export function MemberText({ text, className, truncate = false, clamp = false, children }: MemberTextProps) {
  return (
    <bdi
      dir="auto"
      title={truncate || clamp ? plainMemberText(text) : undefined}
      className={cn(
        truncate && "inline-block min-w-0 max-w-full truncate align-bottom",
        clamp && "line-clamp-3 [overflow-wrap:anywhere]",
        className,
      )}
    >
      {children ?? memberTextNodes(text)}
    </bdi>
  );
}

/**
 * A core text as a toast shows it, read by its template (core-texts.ts): the fixed words as they
 * are, each name, folder, holder or path in a span of its own, isolated and with its hidden
 * characters shown, and a time written as the page writes times, local, only where the template
 * has a time. A text of no known template is one such span. Cut after three lines, unless `whole`
 * (or the text tells the user what to do): then wrapped to its end.
 */
export function memberMessage(text: string, { whole = false } = {}): ReactNode {
  const read = readCoreText(text);
  return (
    <span data-core-text className={cn(!(whole || read.instructs) && "line-clamp-3", "[overflow-wrap:anywhere]")}>
      {read.parts.map((part, i) => {
        if (part.slot === null || part.slot === "status") return part.text;
        if (part.slot === "time") {
          const local = formatDatetime(part.text);
          return (
            <time key={i} dateTime={part.text}>
              {local === "" ? part.text : local}
            </time>
          );
        }
        return <MemberText key={i} text={part.text} />;
      })}
    </span>
  );
}

/** Whether a failed command's text tells the user what to do: such a toast stays until closed. */
export function instructs(text: string): boolean {
  return readCoreText(text).instructs;
}
