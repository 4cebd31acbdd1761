/** The application's version, from package.json at build time. */
declare const __APP_VERSION__: string;
/** The crash-report endpoint fixed at build time; empty when the build carries none. */
declare const __SENTRY_DSN__: string;
