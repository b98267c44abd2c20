import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createInkCanvas, type InkCanvas } from "./canvas";
import type { InkStroke } from "./geometry";

let dispose: () => void = () => {};

function board(width: number, height: number) {
  const area = document.createElement("div");
  vi.spyOn(area, "getBoundingClientRect").mockReturnValue(
    new DOMRect(0, 0, width, height),
  );
  return {
    area,
    base: document.createElement("canvas"),
    top: document.createElement("canvas"),
  };
}

type Elements = ReturnType<typeof board>;

/** A canvas in a root of its own; given elements, it paints on them as a mounted pad does. */
function make(elements?: Elements) {
  const counts: number[] = [];
  const canvas = createRoot((release) => {
    dispose = release;
    const made = createInkCanvas({ onChange: (count) => counts.push(count) });
    if (elements) made.attach(elements);
    return made;
  });
  return { canvas, counts };
}

const dot = (x: number, y: number): InkStroke => ({
  points: [[x, y, 0.5]],
  color: "ink",
  size: 4,
  tool: "pen",
  simulate: false,
});

function draw(
  canvas: InkCanvas,
  from: [number, number],
  to?: [number, number],
) {
  canvas.startStroke(dot(...from));
  if (to) canvas.extendStroke([[to[0], to[1], 0.5]]);
  canvas.endStroke();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  dispose();
  vi.useRealTimers();
});

describe("createInkCanvas", () => {
  it("commits a drawn stroke with its outline and box, as one undo step", () => {
    const { canvas, counts } = make();
    expect(canvas.history()).toEqual({ undo: false, redo: false });
    canvas.startStroke(dot(10, 10));
    expect(canvas.drawing()).toBe(true);
    expect(canvas.count()).toBe(0);
    canvas.extendStroke([
      [20, 15, 0.5],
      [30, 20, 0.5],
    ]);
    canvas.endStroke();
    expect(canvas.drawing()).toBe(false);
    expect(counts).toEqual([1]);
    const [stroke] = canvas.strokes();
    expect(stroke!.points).toHaveLength(3);
    expect(stroke!.path).toMatch(/^M/);
    expect(stroke!.box![0]).toBeLessThan(10);
    expect(stroke!.box![2]).toBeGreaterThan(30);
    expect(canvas.history()).toEqual({ undo: true, redo: false });
  });

  it("does nothing with points or an end while no stroke is drawn", () => {
    const { canvas, counts } = make();
    canvas.extendStroke([[1, 1, 0.5]]);
    canvas.endStroke();
    expect(counts).toEqual([]);
    expect(canvas.history().undo).toBe(false);
  });

  it("undoes and redoes strokes and a clear, which also brings the board to its origin", () => {
    const { canvas, counts } = make();
    canvas.clear();
    expect(counts).toEqual([]);
    draw(canvas, [10, 10]);
    draw(canvas, [40, 40]);
    canvas.panTo({ x: 100, y: 50 });
    canvas.clear();
    expect(canvas.pan()).toEqual({ x: 0, y: 0 });
    canvas.undo();
    canvas.undo();
    canvas.redo();
    expect(counts).toEqual([1, 2, 0, 2, 1, 2]);
    expect(canvas.history()).toEqual({ undo: true, redo: true });
    canvas.redo();
    canvas.redo();
    expect(counts.at(-1)).toBe(0);
    expect(canvas.history().redo).toBe(false);
  });

  it("brings back with one undo all that one erase gesture removed", () => {
    const { canvas, counts } = make();
    draw(canvas, [10, 10]);
    draw(canvas, [40, 10]);
    canvas.startErase();
    canvas.eraseAt({ x: 200, y: 200 });
    canvas.eraseAt({ x: 10, y: 10 });
    canvas.eraseAt({ x: 40, y: 10 });
    expect(counts).toEqual([1, 2, 1, 0]);
    canvas.undo();
    expect(canvas.count()).toBe(2);
    canvas.undo();
    expect(canvas.count()).toBe(1);
  });

  it("places the pointer on the board with the pan", () => {
    const elements = board(200, 100);
    vi.spyOn(elements.top, "getBoundingClientRect").mockReturnValue(
      new DOMRect(30, 40, 200, 100),
    );
    const { canvas } = make(elements);
    canvas.panTo({ x: -5, y: 12 });
    expect(canvas.boardPoint({ clientX: 31, clientY: 42 })).toEqual({
      x: -4,
      y: 14,
    });
  });

  it.each([
    { ratio: 1, width: 200, height: 100 },
    { ratio: 2, width: 400, height: 200 },
    { ratio: 5, width: 600, height: 300 },
  ])(
    "sizes both canvases to the whole board pixels at ratio $ratio, at most 3",
    ({ ratio, width, height }) => {
      vi.stubGlobal("devicePixelRatio", ratio);
      const elements = board(200.6, 100.4);
      make(elements);
      for (const each of [elements.base, elements.top])
        expect([each.width, each.height]).toEqual([width, height]);
    },
  );

  it("has no picture to export while empty", () => {
    const { canvas } = make();
    expect(canvas.exportPng()).toBeNull();
  });

  it("disposal lets go of the theme, the board's size and a pending frame", () => {
    const scheme = {
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    };
    vi.spyOn(window, "matchMedia").mockReturnValue(
      scheme as unknown as MediaQueryList,
    );
    const disconnect = vi.spyOn(ResizeObserver.prototype, "disconnect");
    const cancel = vi.spyOn(window, "cancelAnimationFrame");
    const { canvas } = make(board(200, 100));
    canvas.startStroke(dot(5, 5));
    dispose();
    expect(scheme.removeEventListener).toHaveBeenCalledWith(
      "change",
      scheme.addEventListener.mock.calls[0]![1],
    );
    expect(disconnect).toHaveBeenCalled();
    expect(cancel).toHaveBeenCalled();
  });
});
