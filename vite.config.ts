import { cpSync, existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import solid from "vite-plugin-solid";

const uiDir = fileURLToPath(new URL("./ui/", import.meta.url));

// One chunk per front-end module; the shell embeds them as separate assets,
// so screens loaded on first use stay out of the first page load.
const MODULE_CHUNKS = [
  "core",
  "ipc",
  "store",
  "Settings",
  "Review",
  "Library",
  "reminder",
  "updater",
  "pdf",
  "markdown",
];

// Modules that share the entry's chunk: the first screen draws them all (the top bar, the
// controls, the microphone button, the mascot, the study areas), so chunks of their own would
// only add requests to the first page load.
const ENTRY_MODULES = [
  "index",
  "controls",
  "reading",
  "TopBar",
  "dictation",
  "mascot",
  "tutor",
];

function chunkOf(id: string): string | undefined {
  if (id.includes("vite/preload-helper")) return "preload-helper";
  if (id.includes("/node_modules/solid-js/")) return "solid";
  if (/\/node_modules\/(marked|dompurify)\//.test(id)) return "markdown";
  // pdf.js with the polyfill it needs, apart from the small pdf module that loads it.
  if (
    id.includes("/node_modules/pdfjs-dist/") ||
    /\/ui\/pdf\/(display|poly)\.ts$/.test(id)
  ) {
    return "pdfjs";
  }
  if (!id.startsWith(uiDir)) return undefined;
  const folder = id.slice(uiDir.length).split("/")[0];
  // The entry's own modules, and the shared ones its views use from the start, stay in the
  // entry: otherwise a module the entry shares with a screen loaded on first use would pull
  // that screen's chunk into the first page load.
  if (folder && ENTRY_MODULES.includes(folder)) return "index";
  return folder && MODULE_CHUNKS.includes(folder) ? folder : undefined;
}

// KaTeX's sheet offers each face as woff2, woff and truetype. The webview reads woff2, so the
// other two only made the build embed 40 files nobody loads.
const LEGACY_FONT_SOURCE =
  /,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\("(?:woff|truetype)"\)/g;

function woff2Only(): Plugin {
  return {
    name: "nivora-katex-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/\/katex\/dist\/katex(\.min)?\.css(\?|$)/.test(id)) return null;
      return { code: code.replace(LEGACY_FONT_SOURCE, ""), map: null };
    },
  };
}

const distDir = fileURLToPath(new URL("./dist/", import.meta.url));
const pdfjsDir = fileURLToPath(
  new URL("./node_modules/pdfjs-dist/", import.meta.url),
);

// pdf.js's data folders, fetched by its worker on demand: copied from the pinned package at
// each build, never committed.
function pdfjsData(): Plugin {
  return {
    name: "nivora-pdfjs-data",
    apply: "build",
    writeBundle() {
      for (const folder of ["cmaps", "standard_fonts", "wasm", "iccs"]) {
        const from = pdfjsDir + folder;
        if (existsSync(from)) {
          cpSync(from, `${distDir}pdfjs/${folder}`, { recursive: true });
        }
      }
    },
  };
}

export default defineConfig({
  root: uiDir,
  base: "/",
  cacheDir: fileURLToPath(new URL("./node_modules/.vite/", import.meta.url)),
  plugins: [woff2Only(), solid(), pdfjsData()],
  // pdf.js's worker is a module worker with imports of its own.
  worker: {
    format: "es",
    rollupOptions: {
      output: { entryFileNames: "assets/[name]-[hash].js" },
    },
  },
  // The development build of the shell loads the page from here.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: distDir,
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    // Every asset stays a file of its own, served by path from the asset table.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks: chunkOf,
      },
    },
  },
});
