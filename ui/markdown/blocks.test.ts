import { describe, expect, it } from "vitest";
import { splitBlocks } from "./blocks";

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
});
