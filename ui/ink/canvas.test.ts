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

describe("painting", () => {
  type Call = [name: string, ...args: unknown[]];
  let calls: Call[];
  let paths: number;
  let frames: FrameRequestCallback[];

  beforeEach(() => {
    calls = [];
    paths = 0;
    frames = [];
    const record =
      (name: string) =>
      (...args: unknown[]) =>
        calls.push([name, ...args]);
    const context = Object.fromEntries(
      [
        "setTransform",
        "translate",
        "clearRect",
        "fillRect",
        "beginPath",
        "moveTo",
        "lineTo",
        "bezierCurveTo",
        "closePath",
        "stroke",
        "fill",
      ].map((name) => [name, record(name)]),
    );
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(
      context as unknown as CanvasRenderingContext2D,
    );
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue(
      "data:image/png;base64,",
    );
    vi.stubGlobal(
      "Path2D",
      class {
        constructor() {
          paths++;
        }
      },
    );
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) =>
      frames.push(callback),
    );
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const runFrames = () => {
    for (const frame of frames.splice(0)) frame(0);
  };

  /** The path data's steps, as the calls that trace it: M, Q and Z. */
  function stepsOf(path: string): Call[] {
    return [...path.matchAll(/([MQZ])([^MQZ]*)/g)].map(([, letter, rest]) => {
      const numbers = rest!.trim() ? rest!.trim().split(/\s+/).map(Number) : [];
      const name = { M: "moveTo", Q: "quadraticCurveTo", Z: "closePath" }[
        letter!
      ]!;
      return [name, ...numbers];
    });
  }

  /** Each fill's traced steps, from its beginPath, with the rule it filled by. */
  function fills(): { steps: Call[]; rule: unknown }[] {
    const found: { steps: Call[]; rule: unknown }[] = [];
    let steps: Call[] = [];
    for (const call of calls) {
      if (call[0] === "beginPath") steps = [];
      else if (["moveTo", "bezierCurveTo", "closePath"].includes(call[0]))
        steps.push(call);
      else if (call[0] === "fill") found.push({ steps, rule: call[1] });
    }
    return found;
  }

  /**
   * Whether traced steps are the path data's curves: each quadratic step as the cubic with
   * the same ends whose controls lie two thirds of the way to its control point.
   */
  function sameCurves(traced: Call[], path: Call[]): void {
    expect(traced.map((step) => step[0])).toEqual(
      path.map((step) =>
        step[0] === "quadraticCurveTo" ? "bezierCurveTo" : step[0],
      ),
    );
    let from = [0, 0];
    path.forEach((step, i) => {
      const got = traced[i]!.slice(1) as number[];
      if (step[0] === "closePath") return;
      const to = step.slice(-2) as number[];
      expect(got.slice(-2)).toEqual(to.map(Math.fround));
      if (step[0] === "quadraticCurveTo") {
        const [cx, cy] = step.slice(1) as number[];
        const want = [
          from[0]! + ((cx! - from[0]!) * 2) / 3,
          from[1]! + ((cy! - from[1]!) * 2) / 3,
          to[0]! + ((cx! - to[0]!) * 2) / 3,
          to[1]! + ((cy! - to[1]!) * 2) / 3,
        ];
        got
          .slice(0, 4)
          .forEach((value, k) => expect(value).toBeCloseTo(want[k]!, 3));
      }
      from = to;
    });
  }

  // The pad made a Path2D for each stroke it painted, and the web process kept their points.
  it("makes no path object for a frame of the stroke being drawn, nor for a repaint or the export", () => {
    const { canvas } = make(board(400, 300));
    canvas.startStroke(dot(10, 10));
    for (let i = 1; i <= 30; i++) {
      canvas.extendStroke([[10 + 5 * i, 10 + 3 * i, 0.5]]);
      runFrames();
    }
    canvas.endStroke();
    draw(canvas, [50, 200], [120, 220]);
    canvas.panTo({ x: 20, y: 10 });
    canvas.panTo({ x: 0, y: 0 });
    canvas.exportPng();
    // 30 frames, two commits, two strokes in each of two repaints and the export.
    expect(fills().length).toBeGreaterThanOrEqual(30 + 2 + 3 * 2);
    expect(paths).toBe(0);
  });

  it.each<{ name: string; stroke: InkStroke; more: [number, number][] }>([
    { name: "a dot", stroke: dot(12.345, 67.891), more: [] },
    {
      name: "a pen curve",
      stroke: dot(0, 0),
      more: [
        [30.5, 12.25],
        [61, 40],
        [80.125, 95.5],
        [40, 120],
      ],
    },
    {
      name: "a highlighter zigzag, its pressure simulated",
      stroke: { ...dot(-40, 15), tool: "highlighter", simulate: true },
      more: [
        [-20, 60],
        [0, 15],
        [20, 60],
        [40, 15],
      ],
    },
  ])(
    "fills $name on the board and in the export with its path data's curves, by the nonzero rule",
    ({ stroke, more }) => {
      const { canvas } = make(board(400, 300));
      canvas.startStroke({ ...stroke, points: [...stroke.points] });
      canvas.extendStroke(more.map(([x, y]) => [x, y, 0.5]));
      canvas.endStroke();
      const [committed] = canvas.strokes();
      const expected = stepsOf(committed!.path!);
      expect(expected.length).toBeGreaterThan(2);
      calls = [];
      canvas.redraw();
      canvas.exportPng();
      const painted = fills();
      expect(painted.map((fill) => fill.rule)).toEqual(["nonzero", "nonzero"]);
      for (const { steps } of painted) sameCurves(steps, expected);
    },
  );
});
