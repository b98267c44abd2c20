import { describe, expect, it, vi } from "vitest";
import { makeBlockSplitter, splitBlocks } from "./blocks";

describe("splitBlocks", () => {
  it.each([
    ["paragraphs", "a\n\nb\n\nc\n", ["a\n\n", "b\n\n", "c\n"]],
    ["a line still arriving stays with the block above", "a\n\nb", ["a\n\nb"]],
    [
      "a fence keeps its blank lines",
      "```\nx\n\ny\n```\n\nz\n",
      ["```\nx\n\ny\n```\n\n", "z\n"],
    ],
    [
      "display math keeps its blank lines",
      "$$\na\n\nb\n$$\n\nfim\n",
      ["$$\na\n\nb\n$$\n\n", "fim\n"],
    ],
    [
      "a list goes on across blank lines",
      "1. a\n\n2. b\n\n   mais\n\nfim\n",
      ["1. a\n\n2. b\n\n   mais\n\n", "fim\n"],
    ],
    ["no blank line, one piece", "a\nb\nc\n", ["a\nb\nc\n"]],
  ])("%s", (_, text, pieces) => {
    expect(splitBlocks(text)).toEqual(pieces);
    expect(splitBlocks(text).join("")).toBe(text);
  });

  it("changes only the last piece as text is appended", () => {
    const text =
      "Um.\n\n$$\nx\n\ny\n$$\n\n- a\n\n- b\n\nDois.\n\n```\nc\n```\n";
    const whole = splitBlocks(text);
    for (let end = 0; end <= text.length; end++) {
      const pieces = splitBlocks(text.slice(0, end));
      expect(pieces.slice(0, -1)).toEqual(whole.slice(0, pieces.length - 1));
    }
  });

  it("splits a growing text as splitBlocks does, sealing each piece once", () => {
    const text =
      "Um.\n\n$$\nx\n\ny\n$$\n\n- a\n\n- b\n\nDois.\n\n```\nc\n\n```\n\nfim\n";
    const seal = vi.fn((piece: string) => piece.toUpperCase());
    const split = makeBlockSplitter(seal);
    const ends = [...Array(Math.ceil(text.length / 3)).keys()].map(
      (i) => i * 3,
    );
    for (const end of [...ends, text.length]) {
      const pieces = splitBlocks(text.slice(0, end));
      const blocks = split(text.slice(0, end));
      expect(blocks.sealed).toEqual(
        pieces.slice(0, -1).map((piece) => piece.toUpperCase()),
      );
      expect(blocks.last).toBe(pieces.at(-1));
    }
    expect(seal.mock.calls.map(([piece]) => piece)).toEqual(
      splitBlocks(text).slice(0, -1),
    );
    // A text that does not continue the last one is split afresh.
    expect(split("Outro.\n\nfim\n")).toEqual({
      sealed: ["OUTRO.\n\n"],
      last: "fim\n",
    });
  });

  // Each list of texts is given in turn to one splitter; every answer is splitBlocks' own.
  it.each([
    [
      "cut inside a fence, its closing line arriving in parts",
      [
        "Um.\n\n```js\nx\n\n",
        "Um.\n\n```js\nx\n\n`",
        "Um.\n\n```js\nx\n\n```\n\nfim\n",
      ],
    ],
    [
      "cut inside display math",
      ["a\n\n$$\nx", "a\n\n$$\nx\n\ny $", "a\n\n$$\nx\n\ny $$\n\nb\n\nc"],
    ],
    [
      "cut inside a reply block's opening",
      [
        "Texto.\n\n``",
        "Texto.\n\n```zw-q",
        "Texto.\n\n```zw-question\n{}\n```\n\nfim\n",
      ],
    ],
    [
      "cut in a multibyte character",
      [
        "Ação \ud83c",
        "Ação 🎓\n\n",
        "Ação 🎓\n\nDepois\n\n- é\n\n- ó\n\nfim\n",
      ],
    ],
    [
      "a line still arriving that turns out blank, then a list going on",
      ["- a\n  ", "- a\n  \n", "- a\n  \n- b\n\nc\n"],
    ],
    [
      "an open line that changes, and a text that shrinks",
      [
        "a\n\nb\n\ncx",
        "a\n\nb\n\ncy\n\nd\n",
        "a\n\nb\n",
        "a\n\nb\n\n```\n\ne\n",
      ],
    ],
  ])("resumes a growing text: %s", (_, texts) => {
    const split = makeBlockSplitter((piece: string) => piece);
    for (const text of texts) {
      const pieces = splitBlocks(text);
      expect(split(text)).toEqual({
        sealed: pieces.slice(0, -1),
        last: pieces.at(-1),
      });
    }
  });
});
