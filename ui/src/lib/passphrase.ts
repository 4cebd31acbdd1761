/** The workspace passphrase's strength rating, from its length and the kinds of characters. */
export type StrengthScore = 0 | 1 | 2 | 3;

export interface Strength {
  score: StrengthScore;
  label: string;
  /** The colour of the filled bars. */
  color_class: string;
}

/** The lowest score that lets the user leave the "Security" step. */
export const kMinimumScore: StrengthScore = 2;

const kStrengths: Record<StrengthScore, Strength> = {
  0: { score: 0, label: "Too short (min 8)", color_class: "bg-destructive" },
  1: { score: 1, label: "Weak — add length or variety", color_class: "bg-destructive" },
  2: { score: 2, label: "Fair — meets minimum", color_class: "bg-accent" },
  3: { score: 3, label: "Strong", color_class: "bg-green-600" },
};

function classOf(unit: number): number {
  if (unit >= 0x61 && unit <= 0x7a) return 0; // a-z
  if (unit >= 0x41 && unit <= 0x5a) return 1; // A-Z
  if (unit >= 0x30 && unit <= 0x39) return 2; // 0-9
  return 3; // everything else, letters and digits outside ASCII included
}

/**
 * Lengths are UTF-16 code units, the web view's own measure, so most emoji count 2. Each unit
 * of a surrogate pair lands in the fourth class, as the character itself would.
 */
export function scorePassphrase(passphrase: string): Strength {
  const length = passphrase.length;
  if (length < 8) return kStrengths[0];
  const present = new Set<number>();
  for (let i = 0; i < length && present.size < 4; i++) present.add(classOf(passphrase.charCodeAt(i)));
  const bonus = length >= 16 ? 2 : length >= 12 ? 1 : 0;
  const total = present.size + bonus;
  return kStrengths[total <= 2 ? 1 : total <= 4 ? 2 : 3];
}
