import { describe, expect, it } from "vitest";
import { makeEasing, MAX_EASE_MS } from "./easing";
import { seedLayout, type Layout } from "./layout";

/** Two ideas at (0, 0) and (100, 0). */
function pair(): Layout {
  const layout = seedLayout({
    nodes: ["a", "b"].map((id) => ({
      id,
      label: id,
      statement: "",
      session_id: null,
      created_at: 0,
    })),
    edges: [],
  });
  Object.assign(layout.nodes[0]!, { x: 0, y: 0 });
  Object.assign(layout.nodes[1]!, { x: 100, y: 0 });
  return layout;
}

/** A `take` that puts the worker's new x of each idea in turn into the layout. */
const stepTo =
  (layout: Layout, ...x: number[]) =>
  () => {
    for (const [i, n] of layout.nodes.entries()) n.x = x[i]!;
    return true;
  };

const xs = (layout: Layout) => layout.nodes.map((n) => n.x);

describe("easing between layout steps", () => {
  it.each([
    // ms after the second step (which came 100 ms after the first), the ideas' x
    [0, [20, 120]],
    // Eased out: three quarters of the way at half the time.
    [50, [35, 135]],
    [100, [40, 140]],
    [1000, [40, 140]],
  ])("%s ms after a step shows the ideas at %j", (after, expected) => {
    const layout = pair();
    const easing = makeEasing();
    easing.take(layout, 0, stepTo(layout, 20, 120));
    easing.place(layout, MAX_EASE_MS, null);
    expect(xs(layout)).toEqual([20, 120]);
    // The next step: 20 more, over the 100 ms since the last one.
    easing.take(layout, 100, stepTo(layout, 40, 140));
    easing.place(layout, 100 + after, null);
    expect(xs(layout)).toEqual(expected);
    expect(easing.moving()).toBe(after < 100);
  });

  it("starts a new step from where the ideas are shown, not where the last one ended", () => {
    const layout = pair();
    const easing = makeEasing();
    easing.take(layout, 0, stepTo(layout, 40, 140));
    // Half-way through the first step's 250 ms: 30 of its 40.
    easing.place(layout, MAX_EASE_MS / 2, null);
    expect(xs(layout)).toEqual([30, 130]);
    // The goal moves on to 80; the picture goes there from 30, over the 125 ms since.
    easing.take(layout, MAX_EASE_MS / 2, stepTo(layout, 80, 180));
    easing.place(layout, MAX_EASE_MS / 2, null);
    expect(xs(layout)).toEqual([30, 130]);
    easing.place(layout, MAX_EASE_MS, null);
    expect(xs(layout)).toEqual([80, 180]);
  });

  it("eases a slow step over no more than the longest span, and leaves the held idea be", () => {
    const layout = pair();
    const easing = makeEasing();
    easing.take(layout, 0, stepTo(layout, 10, 110));
    easing.place(layout, MAX_EASE_MS, null);
    easing.take(layout, 5000, stepTo(layout, 20, 120));
    const held = layout.nodes[1]!;
    held.x = 500;
    easing.place(layout, 5000 + MAX_EASE_MS, held);
    expect(xs(layout)).toEqual([20, 500]);
    expect(easing.moving()).toBe(false);
    // At the goal, nothing is left to place.
    expect(easing.place(layout, 6000, null)).toBe(false);
  });

  it("takes nothing when no step has come", () => {
    const layout = pair();
    const easing = makeEasing();
    expect(easing.take(layout, 0, () => false)).toBe(false);
    expect(easing.moving()).toBe(false);
    expect(easing.place(layout, 10, null)).toBe(false);
    expect(xs(layout)).toEqual([0, 100]);
  });
});
