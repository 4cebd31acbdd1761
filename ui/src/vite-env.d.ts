/** The application's version, from package.json at build time. */
declare const __APP_VERSION__: string;
/** The crash-report endpoint fixed at build time; empty when the build carries none. */
declare const __SENTRY_DSN__: string;
/** The password-breach range service's origin, fixed at build time (the policy admits it). */
declare const __BREACH_RANGE_SERVICE__: string;
