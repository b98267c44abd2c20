// The knowledge graph's pure parts: recall classes, filters, the force layout and the
// geometry of pointer and zoom. No DOM here, so all of it runs under Vitest as in the page.
import type { GraphData, GraphNode, ReviewCard, Session } from "../../ipc";
import { formatDay } from "../../store";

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

// -- the force layout -----------------------------------------------------------------------

export type LayoutNode = {
  node: GraphNode;
  x: number;
  y: number;
  vx: number;
  vy: number;
  degree: number;
};

export type Layout = {
  nodes: LayoutNode[];
  /** [premise, conclusion], only where both ends are nodes of the graph. */
  links: [LayoutNode, LayoutNode][];
  byId: Map<string, LayoutNode>;
  temperature: number;
};

/** A number in [0, 1), as Math.random gives. */
export type Random = () => number;

const GOLDEN_ANGLE = 2.39996;
const SEED_SPACING = 12;
const REPULSION = 900;
const REPULSION_REACH_SQ = 250_000; // pairs more than 500 px apart do not push
const SPRING_LENGTH = 70;
const SPRING = 0.08;
const GRAVITY = 0.004;
const DAMPING = 0.6;
const COOLING = 0.985;
export const MIN_TEMPERATURE = 0.02;

export function seedLayout(graph: GraphData): Layout {
  const nodes = graph.nodes.map((node, i): LayoutNode => {
    const angle = i * GOLDEN_ANGLE;
    const radius = SEED_SPACING * Math.sqrt(i + 1);
    return {
      node,
      x: Math.cos(angle) * radius,
      y: Math.sin(angle) * radius,
      vx: 0,
      vy: 0,
      degree: 0,
    };
  });
  const byId = new Map(nodes.map((n) => [n.node.id, n]));
  const links: [LayoutNode, LayoutNode][] = [];
  for (const edge of graph.edges) {
    const src = byId.get(edge.src);
    const dst = byId.get(edge.dst);
    if (!src || !dst) continue;
    src.degree += 1;
    dst.degree += 1;
    links.push([src, dst]);
  }
  return { nodes, links, byId, temperature: 1 };
}

function repel(a: LayoutNode, b: LayoutNode, t: number, random: Random) {
  let dx = a.x - b.x;
  let dy = a.y - b.y;
  let d2 = dx * dx + dy * dy;
  if (d2 < 1) {
    // Coincident nodes would never part: push them a random way.
    dx = random() - 0.5;
    dy = random() - 0.5;
    d2 = 1;
  } else if (d2 > REPULSION_REACH_SQ) {
    return;
  }
  const f = (REPULSION * t) / d2;
  a.vx += dx * f;
  a.vy += dy * f;
  b.vx -= dx * f;
  b.vy -= dy * f;
}

// Below this many nodes the plain pair loop is as quick as sorting them into cells.
const GRID_FROM = 400;
const CELL = 500;

/** Every pair that can be closer than the repulsion's reach, each once: nodes sorted into
 *  500 px cells, and each cell paired with itself and four of its neighbours. */
function repelByGrid(nodes: readonly LayoutNode[], t: number, random: Random) {
  const cells = new Map<number, LayoutNode[]>();
  // Cell coordinates stay well inside ±2^15 for any layout this view settles.
  const key = (cx: number, cy: number) => (cx + 32768) * 65536 + (cy + 32768);
  for (const n of nodes) {
    const k = key(Math.floor(n.x / CELL), Math.floor(n.y / CELL));
    const cell = cells.get(k);
    if (cell) cell.push(n);
    else cells.set(k, [n]);
  }
  for (const [k, cell] of cells) {
    const cx = Math.floor(k / 65536) - 32768;
    const cy = (k % 65536) - 32768;
    for (let i = 0; i < cell.length; i++)
      for (let j = i + 1; j < cell.length; j++)
        repel(cell[i]!, cell[j]!, t, random);
    for (const [ox, oy] of [
      [1, -1],
      [1, 0],
      [1, 1],
      [0, 1],
    ] as const) {
      const other = cells.get(key(cx + ox, cy + oy));
      if (!other) continue;
      for (const a of cell) for (const b of other) repel(a, b, t, random);
    }
  }
}

/** How the repulsion finds its pairs: "auto" takes the grid from 400 nodes on. */
export type PairSearch = "auto" | "all" | "grid";

/** One frame of the layout; `dragged` stays where the pointer put it. */
export function forceStep(
  layout: Layout,
  dragged: LayoutNode | null = null,
  random: Random = Math.random,
  pairs: PairSearch = "auto",
): void {
  const t = layout.temperature;
  const nodes = layout.nodes;
  if (pairs === "grid" || (pairs === "auto" && nodes.length >= GRID_FROM)) {
    repelByGrid(nodes, t, random);
  } else {
    for (let i = 0; i < nodes.length; i++)
      for (let j = i + 1; j < nodes.length; j++)
        repel(nodes[i]!, nodes[j]!, t, random);
  }
  for (const [a, b] of layout.links) {
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const d = Math.sqrt(dx * dx + dy * dy) || 1;
    const s = ((d - SPRING_LENGTH) / d) * SPRING * t;
    a.vx += dx * s;
    a.vy += dy * s;
    b.vx -= dx * s;
    b.vy -= dy * s;
  }
  for (const n of nodes) {
    if (n === dragged) continue;
    n.vx = (n.vx - n.x * GRAVITY * t) * DAMPING;
    n.vy = (n.vy - n.y * GRAVITY * t) * DAMPING;
    n.x += n.vx;
    n.y += n.vy;
  }
  layout.temperature = t * COOLING;
}

// -- view geometry --------------------------------------------------------------------------

/** Pan in screen px from the canvas centre, zoom k; width and height in CSS px. */
export type View = {
  panX: number;
  panY: number;
  k: number;
  width: number;
  height: number;
};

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
