// Settings of the page build that the shell must agree with. vite.config.ts compiles them into
// the page and scripts/embed-assets.mjs writes them into the shell's asset table, so the page
// and the policy the shell serves always carry the same value.

/** The public Pwned Passwords range service. */
export const kPublicBreachRangeService = "https://api.pwnedpasswords.com";

/**
 * The origin the page asks for breach ranges (VARNHOLT_BREACH_RANGE_SERVICE, else the public
 * service): a bare origin, since the policy admits origins and the page adds the path.
 */
export function breach_range_service(env = process.env) {
  const value = env.VARNHOLT_BREACH_RANGE_SERVICE || kPublicBreachRangeService;
  let origin = null;
  try {
    origin = new URL(value).origin;
  } catch {
    // Reported below.
  }
  if (origin !== value || !/^https?:\/\/[A-Za-z0-9.:[\]-]+$/.test(value)) {
    throw new Error(`VARNHOLT_BREACH_RANGE_SERVICE must be an http(s) origin, got ${value}`);
  }
  return value;
}
