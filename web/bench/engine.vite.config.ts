// Bundles the engine benchmark for plain node (the page's own config builds the page).
import { defineConfig } from "vite";
import { fileURLToPath } from "node:url";

export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  logLevel: "error",
  define: { __ZORVIN_PROVIDER_BASE__: "null" },
  build: {
    ssr: fileURLToPath(new URL("./engine.ts", import.meta.url)),
    target: "node20",
    emptyOutDir: true,
    minify: false,
    rollupOptions: { output: { entryFileNames: "engine.mjs" } },
  },
});
