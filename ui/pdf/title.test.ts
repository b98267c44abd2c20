// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chooseTitle } from "./title";

describe("chooseTitle", () => {
  const cases: [string, unknown, string, string][] = [
    ["a real metadata title", "Cálculo I", "x.pdf", "Cálculo I"],
    [
      "a word processor's placeholder",
      "Microsoft Word - notas.docx",
      "notas.pdf",
      "notas",
    ],
    ["untitled, in any case", "UNTITLED document", "aula.pdf", "aula"],
    ["a title of 3 characters", "abc", "aula.pdf", "aula"],
    ["a file name as title", "apostila.PDF", "apostila.pdf", "apostila"],
    ["a TeX source name", "main.tex", "tese.pdf", "tese"],
    [
      "no metadata",
      undefined,
      "calculo_diferencial__segunda.pdf",
      "calculo diferencial segunda",
    ],
    ["a title that is not text", 42, "Notas.PDF", "Notas"],
    [
      "spaces around the metadata title",
      "  Física Básica  ",
      "f.pdf",
      "Física Básica",
    ],
  ];
  for (const [name, meta, file, expected] of cases) {
    it(name, () => expect(chooseTitle(meta, file)).toBe(expected));
  }
});
