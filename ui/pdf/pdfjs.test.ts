// @vitest-environment node
// Real pdf.js runs (its legacy build, which Node 20 runs) on small PDFs: the study PDF the
// end-to-end suites drop, made by tests/e2e/study_pdf.py, and others made for one fault each.
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { deferred } from "../ipc/fake";
import { readableImportError } from "./errors";
import { pageText } from "./importPdf";
import { readOutline } from "./outline";

// Node 20 lacks Promise.withResolvers, which pdf.js's legacy build still assumes.
const promises = Promise as unknown as { withResolvers?: unknown };
promises.withResolvers ??= deferred;

const fixture = async (name: string) =>
  new Uint8Array(
    await readFile(new URL(`./fixtures/${name}`, import.meta.url)),
  );

async function openFixture(name: string) {
  const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
  const standardFontDataUrl = fileURLToPath(
    new URL("../../node_modules/pdfjs-dist/standard_fonts/", import.meta.url),
  );
  return pdfjs.getDocument({ data: await fixture(name), standardFontDataUrl });
}

describe("pdf.js on a real file", () => {
  it("reads the pages' text, the outline and the title", async () => {
    const task = await openFixture("study.pdf");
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

  // Classic TeX fonts draw accents as glyphs of their own: pages were stored as
  // "Introdu¸c˜ao", which no search finds. The fixture is made by tests/e2e/tex_accents_pdf.py.
  it("folds the separate accents of classic TeX fonts into their letters", async () => {
    const task = await openFixture("tex-accents.pdf");
    const doc = await task.promise;
    try {
      expect(await pageText(doc, 1)).toBe(
        "Introdução Tudo é explícito. Não há configurações. " +
          "AÇÕES e à noite, você. Sem acentos: a^b, f'(x) e ~/notas.",
      );
      expect(await pageText(doc, 2)).toBe("Introdução Tudo é explícito.");
    } finally {
      await task.destroy();
    }
  }, 60_000);

  // Imports of such files said "No password given" and "Invalid PDF structure.".
  it("gives pdf.js's known failures texts of ours", async () => {
    const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
    const cases: [string, Uint8Array, string][] = [
      [
        "a password",
        await fixture("password.pdf"),
        "o PDF é protegido por senha. Tire a senha e importe de novo.",
      ],
      [
        "a broken file",
        new TextEncoder().encode("%PDF-1.4 nada\n"),
        "o arquivo está danificado ou não é um PDF.",
      ],
      ["an empty file", new Uint8Array(), "o arquivo está vazio."],
    ];
    for (const [name, data, text] of cases) {
      const task = pdfjs.getDocument({ data });
      const failure = await task.promise.then(
        () => new Error(`${name} opened`),
        (error: unknown) => error,
      );
      await task.destroy();
      expect([name, (readableImportError(failure) as Error).message]).toEqual([
        name,
        text,
      ]);
    }
    const unknown = new Error("Bad FCHECK in flate stream");
    expect(readableImportError(unknown)).toBe(unknown);
  }, 60_000);
});
