// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Json } from "../../ipc";
import {
  cleanPlan,
  HOME_VIEW,
  layoutPlan,
  planProgressPercent,
  wrapLabel,
  zoomAbout,
  type MapPlan,
} from "./plan";

const step = (id: string, deps: string[] = [], status = "todo") => ({
  id,
  label: id,
  status,
  deps,
});
const plan = (...nodes: ReturnType<typeof step>[]): MapPlan => ({ nodes });

describe("layoutPlan", () => {
  it("centres A over B and C that depend on it", () => {
    const layout = layoutPlan(
      plan(step("A"), step("B", ["A"]), step("C", ["A"])),
      40,
    );
    expect(layout.width).toBe(278);
    expect(layout.height).toBe(114);
    expect(Object.fromEntries(layout.pos)).toEqual({
      A: { x: 73, y: 0 },
      B: { x: 0, y: 74 },
      C: { x: 146, y: 74 },
    });
    expect(layout.edges.map((edge) => edge.key)).toEqual(["A>B", "A>C"]);
    expect(layout.edges[0]!.from).toEqual({ x: 73, y: 0 });
  });

  it("ignores a dependency on a step not in the plan", () => {
    const layout = layoutPlan(plan(step("A", ["ghost"]), step("B")), 66);
    expect(layout.pos.get("A")).toEqual({ x: 0, y: 0 });
    expect(layout.pos.get("B")).toEqual({ x: 146, y: 0 });
    expect(layout.edges).toEqual([]);
    expect(layout.height).toBe(66);
  });

  it("breaks a cycle: A and B on each other leave the top layer empty", () => {
    const layout = layoutPlan(plan(step("A", ["B"]), step("B", ["A"])), 40);
    // From A: B meets A on the walk (0), so B = 1 and A = 2.
    expect(layout.pos.get("B")).toEqual({ x: 0, y: 74 });
    expect(layout.pos.get("A")).toEqual({ x: 0, y: 148 });
    expect(layout.width).toBe(132);
    expect(layout.height).toBe(3 * 74 - 34);
    expect(layout.edges.map((edge) => edge.key).sort()).toEqual(["A>B", "B>A"]);
  });

  it("lays a chain of 50 steps one per layer", () => {
    const nodes = Array.from({ length: 50 }, (_, i) =>
      step(`s${i}`, i === 0 ? [] : [`s${i - 1}`]),
    );
    const layout = layoutPlan(plan(...nodes.reverse()), 40);
    expect(layout.pos.get("s49")).toEqual({ x: 0, y: 49 * 74 });
    expect(layout.height).toBe(50 * 74 - 34);
    expect(layout.edges).toHaveLength(49);
  });
});

describe("cleanPlan", () => {
  it("keeps only steps the map can draw, reading deps as a list of ids", () => {
    const raw = {
      goal: "g",
      nodes: [
        { id: "a", label: "A", status: "done", deps: "b" },
        { id: 7, label: "número", status: "todo", deps: [] },
        { id: "c", label: { text: "objeto" }, status: "todo", deps: [] },
        { id: "d", status: "todo", deps: [] },
        { id: "e", label: "E", deps: ["a", 3, null, "zzz"] },
        null,
        "texto",
        { id: "a", label: "de novo", status: "todo", deps: [] },
      ],
    } as unknown as Json;
    expect(cleanPlan(raw).nodes).toEqual([
      { id: "a", label: "A", status: "done", deps: [] },
      { id: "e", label: "E", status: "", deps: ["a", "zzz"] },
    ]);
    // The cleaned plan lays out without throwing, the unknown dependency ignored.
    expect(layoutPlan(cleanPlan(raw), 40).edges.map((e) => e.key)).toEqual([
      "a>e",
    ]);
  });

  it.each([
    ["null", null],
    ["no nodes", { goal: "g" }],
    ["nodes not a list", { nodes: { a: 1 } }],
    ["a list", [1, 2]],
    ["text", "plano"],
  ])("gives no steps for %s", (_, raw) => {
    expect(cleanPlan(raw as Json).nodes).toEqual([]);
  });
});

describe("wrapLabel", () => {
  it.each([
    {
      name: "fits on one line",
      label: "Regra da cadeia",
      lines: 2,
      out: ["Regra da cadeia"],
    },
    {
      name: "three lines cut to two",
      label: "Aplicações em problemas de taxa relacionada",
      lines: 2,
      out: ["Aplicações em", "problemas de taxa…"],
    },
    {
      name: "three lines kept with four allowed",
      label: "Aplicações em problemas de taxa relacionada",
      lines: 4,
      out: ["Aplicações em", "problemas de taxa", "relacionada"],
    },
    {
      name: "a long word stands alone, uncut",
      label: "a anticonstitucionalissimamente b",
      lines: 4,
      out: ["a", "anticonstitucionalissimamente", "b"],
    },
    {
      name: "a long word cut on the last line",
      label: "a anticonstitucionalissimamente b",
      lines: 2,
      out: ["a", "anticonstituciona…"],
    },
    {
      name: "runs of white space",
      label: "  um \n\t dois  ",
      lines: 2,
      out: ["um dois"],
    },
  ])("$name", ({ label, lines, out }) => {
    expect(wrapLabel(label, lines)).toEqual(out);
  });
});

describe("progress and zoom", () => {
  it.each([
    ["all to do", ["todo", "todo", "todo"], 0],
    ["a known and a done of four", ["known", "done", "todo", "current"], 50],
    ["two of three", ["done", "known", "todo"], 67],
  ])("%s", (_, statuses, percent) => {
    const p = plan(...statuses.map((s, i) => step(`s${i}`, [], s)));
    expect(planProgressPercent(p)).toBe(percent);
  });

  it("keeps the point under the zoom still and stops at the limits", () => {
    const view = zoomAbout(HOME_VIEW, 2, 100, 50);
    expect(view).toEqual({ x: -100, y: -50, k: 2 });
    // The point (100, 50) in the view box maps to the same content point.
    expect((100 - view.x) / view.k).toBe(100);
    expect(zoomAbout({ x: 0, y: 0, k: 3 }, 10, 0, 0).k).toBe(4);
    expect(zoomAbout({ x: 0, y: 0, k: 0.6 }, 0.1, 0, 0).k).toBe(0.5);
  });
});
