// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { GraphData } from "../../ipc";
import {
  drawGraph,
  positionsOf,
  shapeGraphOf,
  shapeStylesOf,
  type Canvas2D,
  type Scene,
} from "./draw";
import { LINK_PASSING, LINK_SELECTED, paintLinks, paintShapes } from "./shapes";
import { seedLayout, type View } from "./layout";

type Step = [string, ...number[]];
/** One shape of a stroked or filled path: its steps, with the alpha and colour it got. */
type Call = { op: string; steps: Step[]; alpha: number; style: string };

/** A 2D context that records each shape it strokes or fills, and the text it writes. */
function recorder() {
  const calls: Call[] = [];
  let shapes: Step[][] = [];
  const state = {
    globalAlpha: 1,
    strokeStyle: "",
    fillStyle: "",
    lineWidth: 1,
    font: "",
    textAlign: "start",
  };
  const done = (op: string, style: string) => {
    for (const steps of shapes)
      calls.push({ op, steps, alpha: state.globalAlpha, style });
  };
  const ctx = Object.assign(state, {
    setTransform: () => {},
    clearRect: () => {},
    translate: () => {},
    scale: () => {},
    beginPath: () => {
      shapes = [];
    },
    moveTo: (x: number, y: number) => shapes.push([["moveTo", x, y]]),
    lineTo: (x: number, y: number) => shapes.at(-1)!.push(["lineTo", x, y]),
    arc: (x: number, y: number, r: number) => {
      const last = shapes.at(-1);
      if (last?.length === 1 && last[0]![0] === "moveTo")
        last.push(["arc", x, y, r]);
      else shapes.push([["arc", x, y, r]]);
    },
    stroke: () => done("stroke", String(state.strokeStyle)),
    fill: () => done("fill", String(state.fillStyle)),
    fillText: (text: string, x: number, y: number) => {
      calls.push({
        op: "text",
        steps: [[text, x, y]],
        alpha: state.globalAlpha,
        style: String(state.fillStyle),
      });
    },
  });
  return { ctx: ctx as unknown as Canvas2D, calls, state };
}

const radius = (c: Call) => c.steps.find((s) => s[0] === "arc")![3];

const PALETTE = { line: "#line", fg: "#fg", muted: "#muted" };
const VIEW: View = { panX: 0, panY: 0, k: 1, width: 800, height: 600 };
const GRAPH: GraphData = {
  nodes: ["a", "b", "c"].map((id) => ({
    id,
    label: `L-${id}`,
    statement: "",
    session_id: null,
    created_at: 0,
  })),
  edges: [
    { src: "a", dst: "b" },
    { src: "b", dst: "c" },
    { src: "c", dst: "gone" },
  ],
};

function draw(
  over: Partial<Scene> = {},
  view: Partial<View> = {},
  layout = seedLayout(GRAPH),
) {
  const rec = recorder();
  drawGraph(rec.ctx, {
    layout,
    view: { panX: 0, panY: 0, k: 1, width: 800, height: 600, ...view },
    ratio: 1,
    palette: PALETTE,
    recall: new Map([
      ["a", 0.95],
      ["b", 0.8],
    ]),
    passing: null,
    selected: null,
    hovered: null,
    ...over,
  });
  const links = rec.calls.filter(
    (c) => c.op === "stroke" && c.steps[1]?.[0] === "lineTo",
  );
  const discs = rec.calls.filter((c) => c.op === "fill");
  const outlines = rec.calls.filter(
    (c) => c.op === "stroke" && c.steps[0]![0] === "arc",
  );
  const labels = rec.calls.filter((c) => c.op === "text");
  return { links, discs, outlines, labels, state: rec.state };
}

describe("drawing the graph", () => {
  it("draws only the links whose ends exist, and colours nodes by recall", () => {
    const { links, discs } = draw();
    expect(links).toHaveLength(2);
    expect(links.map((l) => [l.style, l.alpha])).toEqual([
      ["#line", 1],
      ["#line", 1],
    ]);
    expect(discs.map((d) => d.style)).toEqual(["#e9e8e4", "#f2a33a", "#muted"]);
    // Radius 4 + degree; the dangling edge adds nothing to c.
    expect(discs.map(radius)).toEqual([5, 6, 5]);
  });

  it("dims what fails the filters and brings out the selection", () => {
    const { links, discs, labels, outlines } = draw({
      passing: new Set(["a", "b"]),
      selected: "a",
      hovered: "c",
    });
    expect(links.map((l) => [l.style, l.alpha])).toEqual([
      ["#fg", 0.8],
      ["#line", 0.2],
    ]);
    expect(discs.map((d) => d.alpha)).toEqual([1, 1, 0.18]);
    expect(labels.map((l) => l.alpha)).toEqual([0.9, 0.9, 0.12]);
    // c (hovered, radius 5) and a (selected, radius 5), each 3.5 px wider.
    expect(outlines.map(radius)).toEqual([8.5, 8.5]);
  });

  it("shows labels only above zoom 0.55, at 12 screen px past zoom 1", () => {
    expect(draw({}, { k: 0.55 }).labels).toHaveLength(0);
    const near = draw({}, { k: 0.56 });
    expect(near.labels.map((l) => l.steps[0]![0])).toEqual([
      "L-a",
      "L-b",
      "L-c",
    ]);
    expect(near.state.font).toBe("12px system-ui, sans-serif");
    expect(draw({}, { k: 3 }).state.font).toBe("4px system-ui, sans-serif");
  });

  it("leaves out what is off the canvas, but not a link across it or a label reaching in", () => {
    const layout = seedLayout(GRAPH);
    const [a, b, c] = layout.nodes;
    Object.assign(a!, { x: -5000, y: 0 });
    // 100 px past the right edge: its disc is out of sight, its label's left half is not.
    Object.assign(b!, { x: 500, y: 0 });
    Object.assign(c!, { x: 100, y: 50 });
    const { links, discs, labels } = draw({}, {}, layout);
    expect(links.map((l) => l.steps[0])).toEqual([
      ["moveTo", -5000, 0],
      ["moveTo", 500, 0],
    ]);
    expect(discs.map((d) => d.steps[1]!.slice(1, 3))).toEqual([[100, 50]]);
    expect(labels.map((l) => l.steps[0]![0])).toEqual(["L-b", "L-c"]);
  });
});

describe("the shapes of a dragged idea", () => {
  it("are left out of the rest, and drawn alone over it", () => {
    const layout = seedLayout(GRAPH);
    const shapes = (only: boolean) => {
      const rec = recorder();
      paintShapes(rec.ctx, {
        ...shapeGraphOf(layout),
        styles: shapeStylesOf({
          layout,
          view: VIEW,
          ratio: 1,
          palette: PALETTE,
          recall: new Map(),
          passing: null,
          selected: null,
          hovered: null,
        }),
        xy: positionsOf(layout),
        view: VIEW,
        node: 1,
        only,
      });
      return rec.calls.map((c) => [c.op, ...c.steps.map((step) => step[1])]);
    };
    const [a, b, c] = layout.nodes;
    // b is in both links, so the rest is a's and c's discs alone.
    expect(shapes(false)).toEqual([
      ["fill", a!.x + 5, a!.x],
      ["fill", c!.x + 5, c!.x],
    ]);
    expect(shapes(true)).toEqual([
      ["stroke", a!.x, b!.x],
      ["stroke", b!.x, c!.x],
      ["fill", b!.x + 6, b!.x],
    ]);
  });
});

describe("the links of a moving picture", () => {
  // A row of 11 ideas 10 units apart in sight, linked in turn, and one link far off the canvas.
  const row = (selected: number | null) => {
    const xy = new Float64Array(2 * 13);
    for (let i = 0; i < 11; i++) xy[2 * i] = i * 10 - 50;
    xy.set([5000, 0, 5010, 0], 22);
    const links = new Int32Array(2 * 11);
    for (let i = 0; i < 10; i++) links.set([i, i + 1], 2 * i);
    links.set([11, 12], 20);
    const link = new Uint8Array(11).fill(LINK_PASSING);
    if (selected !== null) link[selected] = LINK_SELECTED;
    return {
      links,
      radius: new Uint8Array(13).fill(5),
      styles: {
        link,
        node: new Uint16Array(13),
        fills: [],
        line: "#line",
        fg: "#fg",
      },
      xy,
      view: VIEW,
      node: -1,
      only: false,
    };
  };
  const drawn = (budget: number, selected: number | null = null) => {
    const rec = recorder();
    paintLinks(rec.ctx, row(selected), budget);
    return rec.calls.map((c) => (c.steps[0]![1]! + 50) / 10);
  };

  it.each([
    // budget, selected link, the links drawn (by their first end)
    [Infinity, null, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [10, null, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    // The link off the canvas takes none of the budget.
    [5, null, [0, 2, 4, 6, 8]],
    [4, null, [0, 3, 6, 9]],
    [1, null, [0]],
    // The selected idea's links always come.
    [4, 7, [0, 3, 6, 7, 9]],
  ])(
    "with a budget of %s (selected link %s) draws %j",
    (budget, selected, expected) => {
      expect(drawn(budget, selected)).toEqual(expected);
    },
  );
});

describe("labels by level of detail", () => {
  // A 40 x 40 lattice 20 units apart: far more labels than the screen holds apart.
  const lattice = (): GraphData => ({
    nodes: Array.from({ length: 1600 }, (_, i) => ({
      id: `n${i}`,
      label: `Ideia ${i}`,
      statement: "",
      session_id: null,
      created_at: 0,
    })),
    edges: [],
  });
  const placed = () => {
    const layout = seedLayout(lattice());
    for (const [i, n] of layout.nodes.entries())
      Object.assign(n, {
        x: (i % 40) * 20 - 400,
        y: Math.floor(i / 40) * 20 - 400,
      });
    return layout;
  };

  it("shows a bounded few, apart, with the hovered, the selected and those at the pointer first", () => {
    const layout = placed();
    const { labels } = draw(
      { selected: "n0", hovered: "n1599", pointer: { x: 400, y: 300 } },
      { k: 1 },
      layout,
    );
    const names = labels.map((l) => l.steps[0]![0]);
    expect(names.length).toBeLessThanOrEqual(150);
    expect(names.slice(0, 2)).toEqual(["Ideia 0", "Ideia 1599"]);
    // The pointer is over the canvas centre, graph point (0, 0): the idea there is labelled.
    expect(names).toContain("Ideia 820");
    const boxes = labels.slice(2).map((l) => {
      const [text, x, y] = l.steps[0]! as [string, number, number];
      const width = text.length * 6.5;
      return [x - width / 2, y - 15, x + width / 2, y];
    });
    for (const [i, a] of boxes.entries())
      for (const b of boxes.slice(i + 1))
        expect(
          a[0]! < b[2]! && a[2]! > b[0]! && a[1]! < b[3]! && a[3]! > b[1]!,
        ).toBe(false);
  });

  it("shows every label in sight from close zoom on", () => {
    const { labels } = draw({}, { k: 1.6, width: 400, height: 300 }, placed());
    // 250 x 187.5 graph units in sight, 240 / 1.6 and 40 / 1.6 more for the labels' reach.
    const expected = placed().nodes.filter(
      (n) => Math.abs(n.x) <= 125 + 150 && Math.abs(n.y) <= 93.75 + 25,
    ).length;
    expect(labels).toHaveLength(expected);
  });
});
