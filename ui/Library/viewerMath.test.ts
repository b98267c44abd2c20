// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  CANVAS_MAX_PIXELS,
  pageFromField,
  renderSize,
  stepZoom,
  ZOOM_STEPS,
} from "./viewerMath";

describe("pageFromField", () => {
  const cases: [string, string, number | undefined][] = [
    ["a negative number lands on page 1", "-3", 1],
    ["a number past the end lands on the last page", "99", 20],
    ["zero stays", "0", undefined],
    ["an empty field stays", "", undefined],
    ["text without a leading number stays", "abc", undefined],
    ["leading digits are used", "12abc", 12],
    ["spaces before the number are fine", "  7", 7],
  ];
  for (const [name, text, page] of cases) {
    it(name, () => expect(pageFromField(text, 20)).toBe(page));
  }
});

describe("stepZoom", () => {
  it("walks the steps and stops at 75 % and 250 %", () => {
    let zoom = 1;
    const seen: number[] = [];
    for (let i = 0; i < 8; i++) seen.push((zoom = stepZoom(zoom, 1)));
    expect(seen).toEqual([1.25, 1.5, 2, 2.5, 2.5, 2.5, 2.5, 2.5]);
    for (let i = 0; i < 8; i++) zoom = stepZoom(zoom, -1);
    expect(zoom).toBe(ZOOM_STEPS[0]);
  });
});

describe("renderSize", () => {
  it("fits the stage's width less its margin, at the screen's ratio up to 2", () => {
    const size = renderSize(1048, 500, 700, 1, 3);
    expect(size.scale).toBe(2);
    expect(size.ratio).toBe(2);
  });

  it("never fits below a fifth", () => {
    expect(renderSize(10, 595, 842, 1, 1).scale).toBe(0.2);
  });

  it("lowers the ratio only when the canvas would pass the cap", () => {
    // An A4 page on a 1,200 px stage at zoom 2.5 and ratio 2: about 47 Mpx uncapped.
    const big = renderSize(1200, 595, 842, 2.5, 2);
    const pixels = big.width * big.ratio * big.height * big.ratio;
    expect(pixels).toBeLessThanOrEqual(CANVAS_MAX_PIXELS * 1.0001);
    expect(big.ratio).toBeLessThan(2);
    expect(renderSize(1200, 595, 842, 1, 2).ratio).toBe(2);
  });
});
