import { describe, expect, it } from "vitest";
import type { GraphData } from "../../ipc";
import { drawGraph, type Canvas2D, type Scene } from "./draw";
import { seedLayout, type View } from "./layout";

type Call = { op: string; args: unknown[]; alpha: number; style: string };

/** A 2D context that records each path it strokes or fills, and the text it writes. */
function recorder() {
  const calls: Call[] = [];
  let path: unknown[] = [];
  const state = {
    globalAlpha: 1,
    strokeStyle: "",
    fillStyle: "",
    lineWidth: 1,
    font: "",
    textAlign: "start",
  };
  const done = (op: string, style: string) =>
    calls.push({ op, args: path, alpha: state.globalAlpha, style });
  const ctx = Object.assign(state, {
    setTransform: () => {},
    clearRect: () => {},
    translate: () => {},
    scale: () => {},
    beginPath: () => {
      path = [];
    },
    moveTo: (x: number, y: number) => path.push(["moveTo", x, y]),
    lineTo: (x: number, y: number) => path.push(["lineTo", x, y]),
    arc: (x: number, y: number, r: number) => path.push(["arc", x, y, r]),
    stroke: () => done("stroke", String(state.strokeStyle)),
    fill: () => done("fill", String(state.fillStyle)),
    fillText: (text: string) => {
      path = [text];
      done("text", String(state.fillStyle));
    },
  });
  return { ctx: ctx as unknown as Canvas2D, calls, state };
}

const PALETTE = { line: "#line", fg: "#fg", muted: "#muted" };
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

function draw(over: Partial<Scene> = {}, view: Partial<View> = {}) {
  const rec = recorder();
  drawGraph(rec.ctx, {
    layout: seedLayout(GRAPH),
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
    (c) => c.op === "stroke" && (c.args[0] as unknown[])[0] === "moveTo",
  );
  const discs = rec.calls.filter((c) => c.op === "fill");
  const outlines = rec.calls.filter(
    (c) => c.op === "stroke" && (c.args[0] as unknown[])[0] === "arc",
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
    expect(discs.map((d) => (d.args[0] as number[])[3])).toEqual([5, 6, 5]);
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
    expect(outlines.map((o) => (o.args[0] as number[])[3])).toEqual([8.5, 8.5]);
  });

  it("shows labels only above zoom 0.55, at 12 screen px past zoom 1", () => {
    expect(draw({}, { k: 0.55 }).labels).toHaveLength(0);
    const near = draw({}, { k: 0.56 });
    expect(near.labels.map((l) => l.args[0])).toEqual(["L-a", "L-b", "L-c"]);
    expect(near.state.font).toBe("12px system-ui, sans-serif");
    expect(draw({}, { k: 3 }).state.font).toBe("4px system-ui, sans-serif");
  });
});
