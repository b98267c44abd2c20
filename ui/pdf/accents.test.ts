// @vitest-environment node
import { describe, expect, it } from "vitest";
import { foldAccents } from "./accents";

describe("foldAccents", () => {
  const cases: [string, string, string][] = [
    [
      "accents before their letters, as TeX writes them",
      "Introdu¸c˜ao … Tudo ´e expl´ıcito … N˜ao h´a configura¸c˜oes",
      "Introdução … Tudo é explícito … Não há configurações",
    ],
    [
      "a circumflex, a grave and a dieresis",
      "voc\u02C6e, `a noite, ling¨ui¸ca",
      "você, à noite, lingüiça",
    ],
    ["an accent after its letter takes it", "AC¸˜OES", "AÇÕES"],
    ["upper case and the dotless j", "\u00B4E ˇ\u0237", "É ǰ"],
    ["modifier look-alikes", "\u02CAa \u02CBa", "á à"],
    ["an accent with no letter to take stays", "f´(x) e ´ só", "f´(x) e ´ só"],
    ["the ASCII grave is not folded backwards", "`ls` e a`", "`ls` e a`"],
  ];
  for (const [name, text, folded] of cases) {
    it(name, () => expect(foldAccents(text)).toBe(folded));
  }

  it("gives back text without spacing accents as it was", () => {
    // Decomposed letters stay decomposed: only pages with TeX accents are brought to NFC.
    const plain = "Sem acentos: a^b, ~/notas, 30°C e cafe\u0301.";
    expect(foldAccents(plain)).toBe(plain);
  });
});
