// @vitest-environment node
import { describe, expect, it } from "vitest";
import { joinTextItems, type TextItemLike } from "./text";

// An item of 12-unit text at height y; the page's y grows upwards.
const at = (str: string, y: number, extra: Partial<TextItemLike> = {}) => ({
  str,
  transform: [12, 0, 0, 12, 72, y],
  height: 12,
  ...extra,
});

describe("joinTextItems", () => {
  const cases: [string, TextItemLike[], string][] = [
    [
      "joins a word hyphenated across lines",
      [at("um exem-", 700), at("plo claro", 686)],
      "um exemplo claro",
    ],
    [
      "keeps a hyphen before an upper-case letter",
      [at("Norte-", 700), at("Americano", 686)],
      "Norte- Americano",
    ],
    [
      "joins accented letters",
      [at("demons-", 700), at("tração", 686)],
      "demonstração",
    ],
    [
      "joins close lines with a space",
      [at("primeira linha", 700), at("segunda linha", 686)],
      "primeira linha segunda linha",
    ],
    [
      "starts a paragraph after a gap over 1.7 heights",
      [at("fim.", 700), at("Novo", 670)],
      "fim.\n\nNovo",
    ],
    [
      "keeps one line for items side by side",
      [at("lado", 700), at(" a lado", 700)],
      "lado a lado",
    ],
    [
      // pdf.js starts an item where the pen moves back to draw an accent over its letter.
      "folds an accent into the letter it overlaps, by the items' positions",
      [
        at("Introdu¸", 700, { transform: [12, 0, 0, 12, 72, 700], width: 46 }),
        at("c˜", 700, { transform: [12, 0, 0, 12, 113, 700], width: 11 }),
        at("ao e AC", 700, { transform: [12, 0, 0, 12, 120, 700], width: 40 }),
        at("¸˜", 700, { transform: [12, 0, 0, 12, 155, 700], width: 9 }),
        at("OES", 700, { transform: [12, 0, 0, 12, 160, 700], width: 20 }),
      ],
      "Introdução e AÇÕES",
    ],
    [
      "folds an accent drawn back over the letter before it into that letter",
      [
        at("hero", 700, { transform: [12, 0, 0, 12, 72, 700], width: 24 }),
        at("´i", 700, { transform: [12, 0, 0, 12, 92, 700], width: 8 }),
      ],
      "herói",
    ],
    [
      // Side by side, the order alone decides: the accent takes the letter after it.
      "folds accents of items side by side by their order",
      [
        at("h´", 700, { transform: [12, 0, 0, 12, 72, 700], width: 10 }),
        at("a", 700, { transform: [12, 0, 0, 12, 90, 700], width: 6 }),
      ],
      "há",
    ],
    [
      "skips marked-content markers",
      [
        at("antes", 700),
        { type: "beginMarkedContent" } as TextItemLike,
        at("depois", 686),
      ],
      "antes depois",
    ],
    [
      "falls back to the transform's height",
      [at("a", 700, { height: 0 }), at("b", 670, { height: 0 })],
      "a\n\nb",
    ],
    [
      "falls back to the last height",
      [
        at("a", 700),
        at("b", 670, { height: 0, transform: [0, 0, 0, 0, 72, 670] }),
      ],
      "a\n\nb",
    ],
    [
      "turns hasEOL into a line break",
      [at("x", 700, { hasEOL: true }), at("y", 700)],
      "x y",
    ],
    [
      "collapses runs of spaces and trims",
      [at("  muito   espaço  ", 700)],
      "muito espaço",
    ],
    [
      "ignores blank items for positions",
      [at("a", 700), at("   ", 400), at("b", 686)],
      "a b",
    ],
  ];
  for (const [name, items, expected] of cases) {
    it(name, () => expect(joinTextItems(items)).toBe(expected));
  }

  it("keeps at most one blank line between paragraphs", () => {
    const items = [
      at("a", 700, { hasEOL: true }),
      at("", 690, { hasEOL: true }),
      at("b", 600),
    ];
    expect(joinTextItems(items)).toBe("a\n\nb");
  });
});
