/**
 * Whether a passphrase occurs in known data breaches, asked of the Pwned Passwords range service
 * by k-anonymity: only the first 5 hexadecimal digits of its SHA-1 leave the machine. Advice
 * only: every failure is the answer null, silently.
 */

/**
 * The range service's origin: a setting of the build, which the shell's content security policy
 * admits (the two come from the same value). The shell may hand the page another one in its
 * automation mode, where the end-to-end tests run a range server of their own.
 */
export function breachRangeService(): string {
  return window.__varnholt_automation?.breach_range_service ?? __BREACH_RANGE_SERVICE__;
}

const kHex = "0123456789ABCDEF";

async function sha1Hex(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-1", new TextEncoder().encode(text)));
  let hex = "";
  for (const byte of digest) hex += kHex[byte >> 4] + kHex[byte & 15];
  return hex;
}

/**
 * The count a range answer gives for `suffix` (35 capital hex digits): the first line whose part
 * before its first colon equals it exactly decides; no such line gives 0, and an equal line
 * whose count does not start with a digit gives null.
 */
export function breachCount(body: string, suffix: string): number | null {
  for (const line of body.split(/\r?\n/)) {
    const parts = line.split(":");
    if (parts[0].trim() !== suffix) continue;
    const count = parseInt((parts[1] ?? "0").trim(), 10);
    return Number.isNaN(count) ? null : count;
  }
  return 0;
}

/** The times the passphrase was seen in breaches (0 when not found or not asked), or null. */
export async function checkPassphraseBreached(
  passphrase: string,
  service: string = breachRangeService(),
): Promise<number | null> {
  if (passphrase.length < 4) return 0;
  try {
    const hex = await sha1Hex(passphrase);
    const reply = await fetch(`${service}/range/${hex.slice(0, 5)}`, {
      headers: { "Add-Padding": "true" },
      credentials: "omit",
    });
    if (!reply.ok) return null;
    return breachCount(await reply.text(), hex.slice(5));
  } catch {
    return null;
  }
}
