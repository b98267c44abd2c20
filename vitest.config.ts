import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

// Formatters and day boundaries are checked in the learners' own time zone.
process.env.TZ = "America/Sao_Paulo";

export default mergeConfig(
  viteConfig,
  defineConfig({
    resolve: { conditions: ["development", "browser"] },
    test: {
      // Files that need no page say so in their first line and run in plain Node: a page's
      // set-up costs about half a second per file.
      environment: "happy-dom",
      // Worker threads start each isolated file faster than child processes do.
      pool: "threads",
      include: ["**/*.test.{ts,tsx}"],
      restoreMocks: true,
      unstubGlobals: true,
      // A first dynamic import transforms a screen's whole module graph; on a two-core machine
      // busy with a compile that alone can pass vitest's 5 s default.
      testTimeout: 30_000,
      hookTimeout: 30_000,
      // Tests that reset the module registry load a second copy of Solid; its
      // warning about that says nothing about the code under test.
      onConsoleLog: (log) => !log.includes("multiple instances of Solid"),
    },
  }),
);
