import { describe, expect, it } from "vitest";
import { spanInView, spanWith, type RowSpan } from "./rowWindow";

// Rows of 10, 20, 30, 40 and 50 px: they start at 0, 10, 30, 60 and 100, and end at 150.
const PITCHES = [10, 20, 30, 40, 50];

describe("spanInView", () => {
  const cases: [string, readonly number[], number, number, RowSpan][] = [
    ["the whole list in sight", PITCHES, 0, 150, span(0, 5, 0, 0)],
    ["a band before the list", PITCHES, -100, 5, span(0, 1, 0, 140)],
    ["a band that starts on a row's end", PITCHES, 30, 60, span(2, 3, 30, 90)],
    ["a band inside one row", PITCHES, 65, 70, span(3, 4, 60, 50)],
    ["a band across rows", PITCHES, 25, 61, span(1, 4, 10, 50)],
    [
      "a band past the end keeps the last row",
      PITCHES,
      400,
      900,
      span(4, 5, 100, 0),
    ],
    ["an empty list", [], 0, 100, span(0, 0, 0, 0)],
  ];
  it.each(cases)("%s", (_name, pitches, top, bottom, expected) => {
    expect(spanInView(pitches, top, bottom)).toEqual(expected);
  });

  it("leaves out exactly the room of the rows it does not draw", () => {
    const pitches = [52, 80, 52, 52, 120, 52, 52, 80];
    const total = pitches.reduce((a, b) => a + b, 0);
    for (let top = 0; top < total; top += 37) {
      const { from, to, above, below } = spanInView(pitches, top, top + 100);
      const drawn = pitches.slice(from, to).reduce((a, b) => a + b, 0);
      expect(above + drawn + below).toBe(total);
    }
  });
});

describe("spanWith", () => {
  const cases: [string, number, RowSpan][] = [
    ["a row inside is no change", 2, span(1, 3, 10, 90)],
    ["a row before grows it up", 0, span(0, 3, 0, 90)],
    ["a row after grows it down", 4, span(1, 5, 10, 0)],
  ];
  it.each(cases)("%s", (_name, index, expected) => {
    expect(spanWith(span(1, 3, 10, 90), PITCHES, index)).toEqual(expected);
  });
});

function span(from: number, to: number, above: number, below: number): RowSpan {
  return { from, to, above, below };
}
