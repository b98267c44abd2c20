// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { GraphNode, ReviewCard, Session } from "../../ipc";
import { formatDay } from "../../store";
import { coolingFor } from "./force";
import {
  forceStep,
  hitTest,
  MAX_ZOOM,
  memoryLine,
  MIN_TEMPERATURE,
  MIN_ZOOM,
  movedPastClick,
  passesFilter,
  recallClass,
  seedLayout,
  subjectMap,
  subjectsOf,
  toWorld,
  zoomAt,
  type Layout,
  type PairSearch,
  type View,
} from "./layout";

const node = (id: string, extra: Partial<GraphNode> = {}): GraphNode => ({
  id,
  label: id,
  statement: "",
  session_id: null,
  created_at: 0,
  ...extra,
});

const session = (id: string, subject: string | null) =>
  ({ id, title: id, subject }) as Session;

const card = (recall: number, due: number) =>
  ({ node: node("n"), recall, due }) as ReviewCard;

/** A fixed sequence of numbers in [0, 1), so a random push is the same on every run. */
function sequence(...values: number[]) {
  let i = 0;
  const calls: number[] = [];
  const random = () => {
    const v = values[i++ % values.length]!;
    calls.push(v);
    return v;
  };
  return { random, calls };
}

describe("recall classes and the memory line", () => {
  it.each([
    [1, "firm"],
    [0.9, "firm"],
    [0.8999, "fading"],
    [0.75, "fading"],
    [0.7499, "weak"],
    [0, "weak"],
  ])("recall %f is %s", (recall, cls) => {
    expect(recallClass(recall)).toBe(cls);
  });

  const NOW = Date.UTC(2026, 11, 16, 15);
  it.each([
    ["rounds 0.904 down", 0.904, "Firme · 90% de chance de lembrar"],
    ["rounds 0.905 half up", 0.905, "Firme · 91% de chance de lembrar"],
    ["names the fading class", 0.8, "Enfraquecendo · 80% de chance de lembrar"],
    ["names the weak class", 0.3, "Precisa revisar · 30% de chance de lembrar"],
  ])("%s", (_name, recall, start) => {
    const due = NOW + 3 * 86_400_000;
    expect(memoryLine(card(recall, due), NOW)).toBe(
      `${start} · próxima revisão em ${formatDay(due)}`,
    );
  });

  it("says the review is pending once the due time has come", () => {
    expect(memoryLine(card(0.5, NOW), NOW)).toBe(
      "Precisa revisar · 50% de chance de lembrar · revisão pendente",
    );
    expect(memoryLine(card(0.5, NOW - 1), NOW)).toMatch(/revisão pendente$/);
  });
});

describe("filters", () => {
  const sessions = [
    session("s-fis", "Física"),
    session("s-none", null),
    session("s-alg", "Álgebra"),
    session("s-fis2", "Física"),
    session("s-empty", ""),
  ];
  const subjects = subjectMap(sessions);

  it("lists each subject once, in Portuguese order", () => {
    expect(subjectsOf([...sessions, session("s-bio", "Biologia")])).toEqual([
      "Álgebra",
      "Biologia",
      "Física",
    ]);
  });

  it.each([
    ["no filter passes everything", node("a"), "", "", true],
    [
      "its session's subject",
      node("a", { session_id: "s-fis" }),
      "Física",
      "",
      true,
    ],
    [
      "another subject",
      node("a", { session_id: "s-alg" }),
      "Física",
      "",
      false,
    ],
    ["no session under a subject", node("a"), "Física", "", false],
    [
      "a missing session under a subject",
      node("a", { session_id: "gone" }),
      "Física",
      "",
      false,
    ],
    [
      "a session with no subject",
      node("a", { session_id: "s-none" }),
      "Física",
      "",
      false,
    ],
    ["the label in another case", node("Derivada"), "", "DERIV", true],
    [
      "the statement",
      node("x", { statement: "Mede a Taxa" }),
      "",
      "taxa",
      true,
    ],
    [
      "neither label nor statement",
      node("x", { statement: "y" }),
      "",
      "z",
      false,
    ],
    [
      "both filters",
      node("Lei", { session_id: "s-fis" }),
      "Física",
      "lei",
      true,
    ],
    [
      "highlight fails under the right subject",
      node("Lei", { session_id: "s-fis" }),
      "Física",
      "nada",
      false,
    ],
  ])("%s", (_name, n, subject, highlight, passes) => {
    expect(passesFilter(n, { subject, highlight, subjects })).toBe(passes);
  });
});

describe("the layout", () => {
  it("seeds on a spiral and counts degrees only for edges whose ends exist", () => {
    const layout = seedLayout({
      nodes: [node("a"), node("b"), node("c")],
      edges: [
        { src: "a", dst: "b" },
        { src: "a", dst: "c" },
        { src: "a", dst: "missing" },
        { src: "ghost", dst: "b" },
      ],
    });
    expect(layout.nodes.map((n) => n.degree)).toEqual([2, 1, 1]);
    expect(layout.links.map(([a, b]) => [a.node.id, b.node.id])).toEqual([
      ["a", "b"],
      ["a", "c"],
    ]);
    expect(layout.temperature).toBe(1);
    const [a, b] = layout.nodes;
    expect(a!.x).toBeCloseTo(12);
    expect(a!.y).toBeCloseTo(0);
    expect(b!.x).toBeCloseTo(Math.cos(2.39996) * 12 * Math.SQRT2);
    expect(b!.y).toBeCloseTo(Math.sin(2.39996) * 12 * Math.SQRT2);
  });

  it("cools below the loop's floor after 259 frames", () => {
    const layout = seedLayout({ nodes: [node("a")], edges: [] });
    let frames = 0;
    do {
      forceStep(layout);
      frames++;
    } while (layout.temperature > MIN_TEMPERATURE);
    expect(frames).toBe(259);
  });

  it.each([
    ["a small graph", 3000, 259],
    ["5,000 ideas", 5000, 155],
    ["20,000 ideas, no fewer than 50", 20000, 50],
  ])("cools %s in proportionally fewer steps", (_name, count, steps) => {
    const cooling = coolingFor(count);
    let temperature = 1;
    let frames = 0;
    do {
      temperature *= cooling;
      frames++;
    } while (temperature > MIN_TEMPERATURE);
    expect(frames).toBe(steps);
  });

  it("pushes two nodes at the same place apart, a random way", () => {
    const layout = seedLayout({ nodes: [node("a"), node("b")], edges: [] });
    for (const n of layout.nodes) Object.assign(n, { x: 5, y: 5 });
    const { random, calls } = sequence(0.9, 0.2);
    forceStep(layout, null, random);
    expect(calls).toEqual([0.9, 0.2]);
    const [a, b] = layout.nodes;
    // (0.4, -0.3) at full force on a, the opposite on b.
    expect(a!.x - b!.x).toBeGreaterThan(1);
    expect(a!.y - b!.y).toBeLessThan(-0.5);
  });

  it("leaves the dragged node where the pointer put it", () => {
    const layout = seedLayout({
      nodes: [node("a"), node("b")],
      edges: [{ src: "a", dst: "b" }],
    });
    const dragged = layout.nodes[0]!;
    Object.assign(dragged, { x: 300, y: -200 });
    forceStep(layout, dragged);
    expect([dragged.x, dragged.y]).toEqual([300, -200]);
    expect(layout.nodes[1]!.x).not.toBeCloseTo(
      Math.cos(2.39996) * 12 * Math.SQRT2,
    );
  });

  it("skips pairs more than 500 px apart", () => {
    const layout = seedLayout({ nodes: [node("a"), node("b")], edges: [] });
    Object.assign(layout.nodes[0]!, { x: -251, y: 0 });
    Object.assign(layout.nodes[1]!, { x: 251, y: 0 });
    forceStep(layout);
    // Only gravity acted: both pulled in by the same amount.
    expect(layout.nodes[0]!.x).toBeCloseTo(-251 + 251 * 0.004 * 0.6);
  });

  it("finds the same pairs with the grid as with every pair", () => {
    const graph = {
      nodes: Array.from({ length: 600 }, (_, i) => node(`n${i}`)),
      edges: Array.from({ length: 599 }, (_, i) => ({
        src: `n${i}`,
        dst: `n${(i * 7 + 1) % 600}`,
      })),
    };
    const run = (pairs: PairSearch): Layout => {
      const layout = seedLayout(graph);
      // Spread wider than the reach, across cell borders and the origin.
      for (const [i, n] of layout.nodes.entries()) {
        n.x *= 3;
        n.y *= 3;
        if (i % 50 === 0) n.x = -n.x;
      }
      for (let f = 0; f < 10; f++) forceStep(layout, null, Math.random, pairs);
      return layout;
    };
    const all = run("all");
    const grid = run("grid");
    for (const [i, n] of all.nodes.entries()) {
      expect(grid.nodes[i]!.x).toBeCloseTo(n.x, 6);
      expect(grid.nodes[i]!.y).toBeCloseTo(n.y, 6);
    }
  });
});

describe("the tree's repulsion", () => {
  it("pushes as the exact pairs do, within a few per cent", () => {
    const graph = {
      nodes: Array.from({ length: 800 }, (_, i) => node(`n${i}`)),
      edges: [],
    };
    const run = (pairs: PairSearch): Layout => {
      const layout = seedLayout(graph);
      for (const n of layout.nodes) {
        n.x *= 2.5;
        n.y *= 2.5;
      }
      forceStep(layout, null, Math.random, pairs);
      return layout;
    };
    const exact = run("grid");
    const tree = run("tree");
    let error = 0;
    let size = 0;
    for (const [i, n] of exact.nodes.entries()) {
      const t = tree.nodes[i]!;
      error += Math.hypot(t.vx - n.vx, t.vy - n.vy);
      size += Math.hypot(n.vx, n.vy);
    }
    expect(error / size).toBeLessThan(0.05);
  });

  it("parts nodes that share a place, as the pairs do", () => {
    const layout = seedLayout({
      nodes: Array.from({ length: 40 }, (_, i) => node(`n${i}`)),
      edges: [],
    });
    for (const n of layout.nodes) Object.assign(n, { x: 3, y: 3 });
    forceStep(layout, null, Math.random, "tree");
    const places = new Set(layout.nodes.map((n) => `${n.x},${n.y}`));
    expect(places.size).toBe(40);
  });

  it("answers the longest move of the step, none for a still layout", () => {
    const layout = seedLayout({ nodes: [node("a")], edges: [] });
    Object.assign(layout.nodes[0]!, { x: 0, y: 0 });
    expect(forceStep(layout)).toBe(0);
    Object.assign(layout.nodes[0]!, { x: 100, y: 0 });
    expect(forceStep(layout)).toBeCloseTo(100 * 0.004 * 0.985 * 0.6);
  });
});

describe("pointer and zoom geometry", () => {
  const view: View = { panX: 40, panY: -20, k: 2, width: 800, height: 600 };

  it("maps a canvas point to the graph through pan and zoom", () => {
    expect(toWorld(view, 400 + 40 + 20, 300 - 20 - 10)).toEqual({
      x: 10,
      y: -5,
    });
  });

  it("hits within 14 screen px, the nearest first and list order on a tie", () => {
    const layout = seedLayout({
      nodes: [node("a"), node("b"), node("c")],
      edges: [],
    });
    const [a, b, c] = layout.nodes;
    Object.assign(a!, { x: 0, y: 0 });
    Object.assign(b!, { x: 10, y: 0 });
    Object.assign(c!, { x: 0, y: 10 });
    const at = (x: number, y: number) =>
      hitTest(layout.nodes, { x, y }, view.k)?.node.id ?? null;
    // At k = 2, 14 screen px are 7 graph units.
    expect(at(6.9, 0)).toBe("b");
    expect(at(-6.9, 0)).toBe("a");
    expect(at(-7, 0)).toBeNull();
    expect(at(5, 0)).toBe("a");
    expect(at(5.01, 0)).toBe("b");
    expect(at(5, 5)).toBeNull();
    expect(at(0, -6.99)).toBe("a");
  });

  it("clamps the zoom and keeps the point under the pointer still", () => {
    const mx = 120;
    const my = -80;
    const before = toWorld(view, mx + 400, my + 300);
    const zoomed = zoomAt(view, -200, mx, my);
    expect(zoomed.k).toBeCloseTo(2 * Math.exp(0.3));
    expect(toWorld({ ...view, ...zoomed }, mx + 400, my + 300).x).toBeCloseTo(
      before.x,
    );
    expect(toWorld({ ...view, ...zoomed }, mx + 400, my + 300).y).toBeCloseTo(
      before.y,
    );
    expect(zoomAt(view, -100_000, mx, my).k).toBe(MAX_ZOOM);
    expect(zoomAt(view, 100_000, mx, my).k).toBe(MIN_ZOOM);
  });

  it.each([
    [0, 0, false],
    [3, 0, false],
    [-2, 1, false],
    [2, 2, true],
    [0, -3.5, true],
  ])("a move of (%f, %f) counts as a drag: %s", (dx, dy, moved) => {
    expect(movedPastClick(dx, dy)).toBe(moved);
  });
});
