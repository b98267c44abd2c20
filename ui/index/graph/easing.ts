// The ideas on their way between two layout steps. On a large graph the worker's steps come a
// few times a second; shown as they come, the picture would jump at that rate. Instead each
// new set of positions becomes the goal, and the pictures between show the ideas moving to it
// over about the time the last step took, from wherever they were shown.
import type { Layout, LayoutNode } from "./force";

// A step slower than this still eases over this long: the picture follows the layout late by
// one step at most, and never by more than this.
export const MAX_EASE_MS = 250;

export type Easing = {
  /** Runs `take` (which puts the layout's newest positions into its nodes, false when there
   *  are none) and makes them the goal, from where the nodes stood before. */
  take(layout: Layout, now: number, take: () => boolean): boolean;
  /** Puts the nodes where they are shown at `now`, except `held`, which stays where it is.
   *  False when nothing moved: they are at the goal already. */
  place(layout: Layout, now: number, held: LayoutNode | null): boolean;
  /** Still on the way to the goal. */
  moving(): boolean;
};

function positionsInto(layout: Layout, into: Float64Array) {
  const nodes = layout.nodes;
  for (let i = 0; i < nodes.length; i++) {
    into[2 * i] = nodes[i]!.x;
    into[2 * i + 1] = nodes[i]!.y;
  }
}

export function makeEasing(): Easing {
  let from = new Float64Array(0);
  let to = new Float64Array(0);
  let start = 0;
  let span = 0;
  let last = -Infinity;
  let arrived = true;

  return {
    take(layout, now, take) {
      const size = layout.nodes.length * 2;
      if (from.length !== size) {
        from = new Float64Array(size);
        to = new Float64Array(size);
      }
      positionsInto(layout, from);
      if (!take()) return false;
      positionsInto(layout, to);
      span = Math.min(MAX_EASE_MS, now - last);
      last = now;
      start = now;
      arrived = false;
      return true;
    },
    place(layout, now, held) {
      if (arrived) return false;
      const nodes = layout.nodes;
      const t = span > 0 ? Math.min(1, (now - start) / span) : 1;
      arrived = t >= 1;
      // Eased out: quick at first, so the picture answers the step at once.
      const s = arrived ? 1 : 1 - (1 - t) * (1 - t);
      for (let i = 0; i < nodes.length; i++) {
        const n = nodes[i]!;
        if (n === held) continue;
        const x0 = from[2 * i]!;
        const y0 = from[2 * i + 1]!;
        n.x = arrived ? to[2 * i]! : x0 + (to[2 * i]! - x0) * s;
        n.y = arrived ? to[2 * i + 1]! : y0 + (to[2 * i + 1]! - y0) * s;
      }
      return true;
    },
    moving: () => !arrived,
  };
}
