import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Shapes } from "./shapes";
import { makeSpriteSheet, type SpriteCanvas } from "./sprites";

/** Stands in for the worker's OffscreenCanvas: records each image made and what it was
 *  filled with. */
class ImageStandIn {
  static made: ImageStandIn[] = [];
  fills: { colour: string; radius: number }[] = [];
  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    ImageStandIn.made.push(this);
  }
  getContext() {
    let colour = "";
    let radius = 0;
    return {
      set fillStyle(value: string) {
        colour = value;
      },
      beginPath: () => {},
      arc: (_x: number, _y: number, r: number) => {
        radius = r;
      },
      fill: () => this.fills.push({ colour, radius }),
    };
  }
}

beforeEach(() => {
  ImageStandIn.made = [];
  vi.stubGlobal("OffscreenCanvas", ImageStandIn);
});
afterEach(() => vi.unstubAllGlobals());

/** Records where each image is laid down, and with which alpha. */
function layer() {
  const laid: [ImageStandIn, number, number, number][] = [];
  const ctx = {
    globalAlpha: 1,
    setTransform: () => {},
    drawImage(image: ImageStandIn, x: number, y: number) {
      laid.push([image, x, y, ctx.globalAlpha]);
    },
  };
  return { ctx: ctx as unknown as SpriteCanvas, laid };
}

const STYLES: Shapes["styles"] = {
  link: new Uint8Array(0),
  node: new Uint16Array([0, 1, 1]),
  fills: [
    { colour: "#a", alpha: 1 },
    { colour: "#b", alpha: 0.18 },
  ],
  line: "",
  fg: "",
};

// Three ideas; the last two share a fill and a radius. The view is 200 x 100 CSS px, panned
// 10 px right, at zoom 2.
const shapes = (k = 2): Shapes => ({
  links: new Int32Array(0),
  radius: new Uint8Array([4, 6, 6]),
  styles: STYLES,
  xy: new Float64Array([0, 0, 10.3, -5, -20, 12.2]),
  view: { panX: 10, panY: 0, k, width: 200, height: 100 },
  node: -1,
  only: false,
});

describe("discs from pre-made images", () => {
  it("lays each disc, in order, at its whole canvas pixel with its fill's alpha", () => {
    const { ctx, laid } = layer();
    makeSpriteSheet().paint(ctx, shapes(), 0.5);
    // Canvas pixel of (x, y): 0.5 * (x * 2 + 100 + 10), 0.5 * (y * 2 + 50), less half the image.
    expect(
      laid.map(([image, x, y, alpha]) => [image.width, x, y, alpha]),
    ).toEqual([
      [10, 55 - 5, 25 - 5, 1],
      [14, 65 - 7, 20 - 7, 0.18],
      [14, 35 - 7, 37 - 7, 0.18],
    ]);
    // One image per fill and radius, each disc drawn at the device scale.
    expect(ImageStandIn.made.map((image) => image.fills)).toEqual([
      [{ colour: "#a", radius: 4 }],
      [{ colour: "#b", radius: 6 }],
    ]);
  });

  it("makes the images again for new colours or a new zoom, and keeps them while both hold", () => {
    const sheet = makeSpriteSheet();
    sheet.paint(layer().ctx, shapes(), 0.5);
    sheet.paint(layer().ctx, shapes(), 0.5);
    expect(ImageStandIn.made).toHaveLength(2);
    sheet.paint(layer().ctx, shapes(4), 0.5);
    expect(
      ImageStandIn.made.slice(2).map((image) => image.fills[0]!.radius),
    ).toEqual([8, 12]);
  });
});
