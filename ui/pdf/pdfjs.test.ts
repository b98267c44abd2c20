// @vitest-environment node
// One real pdf.js run (its legacy build, which Node 20 runs) on the study PDF the end-to-end
// suites drop, made by tests/e2e/study_pdf.py.
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { deferred } from "../ipc/fake";
import { pageText } from "./importPdf";
import { readOutline } from "./outline";

// Node 20 lacks Promise.withResolvers, which pdf.js's legacy build still assumes.
const promises = Promise as unknown as { withResolvers?: unknown };
promises.withResolvers ??= deferred;

describe("pdf.js on a real file", () => {
  it("reads the pages' text, the outline and the title", async () => {
    const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
    const data = new Uint8Array(
      await readFile(new URL("./fixtures/study.pdf", import.meta.url)),
    );
    const standardFontDataUrl = fileURLToPath(
      new URL("../../node_modules/pdfjs-dist/standard_fonts/", import.meta.url),
    );
    const task = pdfjs.getDocument({ data, standardFontDataUrl });
    const doc = await task.promise;
    try {
      expect(doc.numPages).toBe(3);
      const first = await pageText(doc, 1);
      expect(first).toContain("A demonstração formal usa épsilon e delta.");
      expect(first.startsWith("Capítulo 1: Limites")).toBe(true);
      expect(await pageText(doc, 2)).toContain(
        "Uma função contínua não tem saltos",
      );
      expect(await readOutline(doc)).toEqual([
        { title: "Capítulo 1: Limites", page: 1, depth: 0 },
        { title: "Definição de limite", page: 2, depth: 1 },
        { title: "Capítulo 2: Derivadas", page: 3, depth: 0 },
      ]);
      const meta = await doc.getMetadata();
      expect((meta.info as { Title?: string }).Title).toBe(
        "Cálculo Diferencial: uma introdução",
      );
    } finally {
      await task.destroy();
    }
  }, 60_000); // pdf.js's first load is slow on a loaded machine
});
