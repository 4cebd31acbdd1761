import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The shell loads the page from here while developing; a release serves the embedded build.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Maps are shipped for crash reports but never referenced from the scripts.
    sourcemap: "hidden",
    // Every file stays a file of its own: inlined data would bypass the embedded table.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: "vendor-bridge", test: /[\\/]src[\\/]bridge\.ts$/ }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
