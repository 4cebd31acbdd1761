import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import { breach_range_service } from "./build-settings.mjs";

const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8"));

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
    // The page's crash-report endpoint, the same as the core's; empty: no page crash reports.
    // Tests run with an endpoint, so that starting the client is exercised.
    __SENTRY_DSN__: JSON.stringify(
      process.env.VITEST ? "https://key@crash-reports.invalid/1" : (process.env.VARNHOLT_SENTRY_DSN ?? ""),
    ),
    // Page tests never reach the public service: a loopback port where nothing answers.
    __BREACH_RANGE_SERVICE__: JSON.stringify(process.env.VITEST ? "http://127.0.0.1:9" : breach_range_service()),
  },
  // The shell loads the page from here while developing; a release serves the embedded build.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Maps are shipped for crash reports but never referenced from the scripts.
    sourcemap: "hidden",
    // Every file stays a file of its own: inlined data would bypass the embedded table.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        manualChunks(id) {
          if (/[\\/]src[\\/]lib[\\/]bridge\.ts$/.test(id)) return "vendor-bridge";
          // The crash-report client in a script of its own.
          if (/[\\/]node_modules[\\/]@sentry[\\/]/.test(id)) return "vendor-sentry";
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A render that takes 50 ms on a quiet machine takes seconds beside a build: the limits are
    // there to stop a test that hangs, not to time a slow one (the async queries' own limit is
    // raised in the setup file for the same reason).
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
