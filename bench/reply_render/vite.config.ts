// Builds the bench page's script: bench/reply_render.py [build folder] runs it.
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

export default defineConfig({
  plugins: [solid()],
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    cssCodeSplit: false,
    lib: {
      entry: new URL("harness.tsx", import.meta.url).pathname,
      formats: ["iife"],
      name: "ReplyBench",
      fileName: () => "harness.js",
    },
  },
});
