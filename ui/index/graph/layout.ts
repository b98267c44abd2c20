// The knowledge graph's pure parts: recall classes, filters, the force layout and the
// geometry of pointer and zoom. No DOM here, so all of it runs under Vitest as in the page.
import type { GraphNode, ReviewCard, Session } from "../../ipc";
import { formatDay } from "../../store";
import type { LayoutNode } from "./force";
import type { View } from "./shapes";

export type RecallClass = "firm" | "fading" | "weak";

/** In the legend's order. */
export const RECALL_CLASSES: readonly {
  id: RecallClass;
  label: string;
  colour: string;
}[] = [
  { id: "firm", label: "Firme", colour: "#e9e8e4" },
  { id: "fading", label: "Enfraquecendo", colour: "#f2a33a" },
  { id: "weak", label: "Precisa revisar", colour: "#f07167" },
];

export function recallClass(recall: number): RecallClass {
  if (recall >= 0.9) return "firm";
  if (recall >= 0.75) return "fading";
  return "weak";
}

export function recallInfo(recall: number) {
  const id = recallClass(recall);
  return RECALL_CLASSES.find((c) => c.id === id)!;
}

/** The card's memory line: class label, chance of recall and the next review. */
export function memoryLine(card: ReviewCard, now: number): string {
  const when =
    card.due <= now
      ? "revisão pendente"
      : "próxima revisão em " + formatDay(card.due);
  return `${recallInfo(card.recall).label} · ${Math.round(card.recall * 100)}% de chance de lembrar · ${when}`;
}

// -- filters --------------------------------------------------------------------------------

/** The distinct non-empty subjects of the sessions, in Portuguese order. */
export function subjectsOf(sessions: readonly Session[]): string[] {
  const seen = new Set<string>();
  for (const s of sessions) if (s.subject) seen.add(s.subject);
  return [...seen].sort((a, b) => a.localeCompare(b, "pt-BR"));
}

export function subjectMap(sessions: readonly Session[]): Map<string, string> {
  return new Map(sessions.map((s) => [s.id, s.subject ?? ""]));
}

export type Filter = {
  /** Empty: every subject. */
  subject: string;
  /** Empty: no highlight. */
  highlight: string;
  subjects: ReadonlyMap<string, string>;
};

export function passesFilter(node: GraphNode, filter: Filter): boolean {
  if (filter.subject) {
    const subject =
      node.session_id === null
        ? undefined
        : filter.subjects.get(node.session_id);
    if (!subject || subject !== filter.subject) return false;
  }
  if (filter.highlight) {
    const needle = filter.highlight.toLowerCase();
    return (
      node.label.toLowerCase().includes(needle) ||
      node.statement.toLowerCase().includes(needle)
    );
  }
  return true;
}

/** The ids that pass, or null when no filter is set (everything passes). */
export function passingIds(
  nodes: readonly GraphNode[],
  filter: Filter,
): ReadonlySet<string> | null {
  if (!filter.subject && !filter.highlight) return null;
  return new Set(nodes.filter((n) => passesFilter(n, filter)).map((n) => n.id));
}

export {
  forceStep,
  MIN_TEMPERATURE,
  seedLayout,
  SETTLED_MOVE,
  type Layout,
  type LayoutNode,
  type PairSearch,
  type Random,
} from "./force";

// -- view geometry --------------------------------------------------------------------------

export type { View } from "./shapes";

export const MIN_ZOOM = 0.15;
export const MAX_ZOOM = 4;
const WHEEL_RATE = 0.0015;
export const HIT_RADIUS_PX = 14;
export const DRAG_THRESHOLD_PX = 3;

/** A point relative to the canvas's top-left corner, in graph coordinates. */
export function toWorld(view: View, px: number, py: number) {
  return {
    x: (px - view.width / 2 - view.panX) / view.k,
    y: (py - view.height / 2 - view.panY) / view.k,
  };
}

/** The nearest node within 14 screen px of the graph point; the first in list order on a tie. */
export function hitTest(
  nodes: readonly LayoutNode[],
  point: { x: number; y: number },
  k: number,
): LayoutNode | null {
  let best: LayoutNode | null = null;
  let bestD2 = (HIT_RADIUS_PX / k) ** 2;
  for (const n of nodes) {
    const d2 = (n.x - point.x) ** 2 + (n.y - point.y) ** 2;
    if (d2 < bestD2) {
      best = n;
      bestD2 = d2;
    }
  }
  return best;
}

/** The view after one wheel step at (mx, my) from the canvas centre: that point stays put. */
export function zoomAt(
  view: View,
  deltaY: number,
  mx: number,
  my: number,
): Pick<View, "panX" | "panY" | "k"> {
  const k = Math.min(
    MAX_ZOOM,
    Math.max(MIN_ZOOM, view.k * Math.exp(-deltaY * WHEEL_RATE)),
  );
  return {
    k,
    panX: mx - ((mx - view.panX) * k) / view.k,
    panY: my - ((my - view.panY) * k) / view.k,
  };
}

/** A press becomes a drag or a pan only past 3 px (horizontal plus vertical). */
export function movedPastClick(dx: number, dy: number): boolean {
  return Math.abs(dx) + Math.abs(dy) > DRAG_THRESHOLD_PX;
}

/** The pan that puts a node at the canvas centre. */
export function centreOn(node: LayoutNode, k: number) {
  return { panX: -node.x * k, panY: -node.y * k };
}
