import { defineConfig } from "vitest/config";
// Node 20 lacks what the failure report needs (scripts/test loads it too).
import "./scripts/node-polyfills.cjs";

// The page in Chromium, against the built static export in ../out.
export default defineConfig({
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // A page on a loaded two-core machine can take seconds to get there;
    // the default second of expect.poll is too short for that.
    expect: { poll: { timeout: 15_000 } },
    // Each file runs its own browser; two at a time suits a small machine.
    maxWorkers: 2,
  },
});
