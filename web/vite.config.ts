import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

// The static export goes to ../out (the asset set's source folder); a test
// flavour of the page is built into another folder with --outDir.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    // The test flavour talks to a mock provider on loopback; the shipped page
    // keeps the providers' real API hosts.
    __ZORVIN_PROVIDER_BASE__: JSON.stringify(
      process.env.ZORVIN_FLAVOUR === "test" ? "http://127.0.0.1:47811" : null,
    ),
  },
  build: {
    outDir: fileURLToPath(new URL("../out", import.meta.url)),
    emptyOutDir: true,
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
    // Some tables render hundreds of documents; a loaded two-core machine
    // needs far longer than the default five seconds for them.
    testTimeout: 30_000,
  },
});
