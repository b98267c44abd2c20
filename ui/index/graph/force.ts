// The force layout: seeding and one step of it. It imports nothing of the page, so the
// layout worker runs the very same code.
import type { GraphData, GraphNode } from "../../ipc";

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
  /** What each step keeps of the temperature. */
  cooling: number;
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
// A frame in which no idea moves farther than this (in graph units) leaves the picture as it
// was: the layout has settled, whatever its temperature.
export const SETTLED_MOVE = 0.05;
// 259 steps cool a layout at 0.985. Past 3,000 ideas a step costs tens of milliseconds, so a
// larger graph cools in proportionally fewer steps, never fewer than 50: 20,000 ideas settle
// in seconds rather than in most of a minute.
const FEWER_STEPS_FROM = 3000;
const COOLING_STEPS = 259;
const FEWEST_COOLING_STEPS = 50;

/** The cooling of a layout of `count` nodes. */
export function coolingFor(count: number): number {
  if (count <= FEWER_STEPS_FROM) return COOLING;
  const steps = Math.max(
    FEWEST_COOLING_STEPS,
    Math.round((COOLING_STEPS * FEWER_STEPS_FROM) / count),
  );
  // A hair past the floor, so rounding cannot add a step.
  return (MIN_TEMPERATURE * (1 - 1e-9)) ** (1 / steps);
}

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
  return {
    nodes,
    links,
    byId,
    temperature: 1,
    cooling: coolingFor(nodes.length),
  };
}

// The push of one node on another, left here by `pushOn` so the pair loops allocate nothing.
let pushX = 0;
let pushY = 0;

/** Sets the push of b on a (b gets the opposite); false when b is out of reach. */
function pushOn(a: LayoutNode, b: LayoutNode, t: number, random: Random) {
  let dx = a.x - b.x;
  let dy = a.y - b.y;
  let d2 = dx * dx + dy * dy;
  if (d2 < 1) {
    // Coincident nodes would never part: push them a random way.
    dx = random() - 0.5;
    dy = random() - 0.5;
    d2 = 1;
  } else if (d2 > REPULSION_REACH_SQ) {
    return false;
  }
  const f = (REPULSION * t) / d2;
  pushX = dx * f;
  pushY = dy * f;
  return true;
}

function repel(a: LayoutNode, b: LayoutNode, t: number, random: Random) {
  if (!pushOn(a, b, t, random)) return;
  a.vx += pushX;
  a.vy += pushY;
  b.vx -= pushX;
  b.vy -= pushY;
}

// Below this many nodes the plain pair loop is as quick as sorting them into cells.
const GRID_FROM = 400;
const CELL = 500;

/** Every pair that can be closer than the repulsion's reach, each once: nodes sorted into
 *  500 px cells, and each cell paired with itself and four of its neighbours. */
// Cell coordinates stay well inside ±2^15 for any layout this view settles.
const cellKey = (cx: number, cy: number) => (cx + 32768) * 65536 + (cy + 32768);

// Each cell meets these four, and the four others meet it, so every pair comes once.
const NEIGHBOURS = [
  [1, -1],
  [1, 0],
  [1, 1],
  [0, 1],
] as const;

function gridOf(nodes: readonly LayoutNode[]) {
  const cells = new Map<number, LayoutNode[]>();
  for (const n of nodes) {
    const k = cellKey(Math.floor(n.x / CELL), Math.floor(n.y / CELL));
    const cell = cells.get(k);
    if (cell) cell.push(n);
    else cells.set(k, [n]);
  }
  return cells;
}

function repelByGrid(
  cells: ReadonlyMap<number, LayoutNode[]>,
  t: number,
  random: Random,
) {
  const key = cellKey;
  for (const [k, cell] of cells) {
    const cx = Math.floor(k / 65536) - 32768;
    const cy = (k % 65536) - 32768;
    for (let i = 0; i < cell.length; i++)
      for (let j = i + 1; j < cell.length; j++)
        repel(cell[i]!, cell[j]!, t, random);
    for (const [ox, oy] of NEIGHBOURS) {
      const other = cells.get(key(cx + ox, cy + oy));
      if (!other) continue;
      for (const a of cell) for (const b of other) repel(a, b, t, random);
    }
  }
}

/** The pairs the grid would visit: each cell with itself and four neighbours. */
function gridPairs(cells: ReadonlyMap<number, LayoutNode[]>): number {
  let pairs = 0;
  for (const [k, cell] of cells) {
    const cx = Math.floor(k / 65536) - 32768;
    const cy = (k % 65536) - 32768;
    pairs += (cell.length * (cell.length - 1)) / 2;
    for (const [ox, oy] of NEIGHBOURS)
      pairs +=
        cell.length * (cells.get(cellKey(cx + ox, cy + oy))?.length ?? 0);
  }
  return pairs;
}

// From this many nodes, a layout crowded enough that the grid's cells would pair more than
// this many times per node (a fresh seed, or 20,000 ideas with hundreds in every cell) pushes
// far groups as one, through a tree, which costs about that much.
const TREE_FROM = 3000;
const TREE_PAIRS_PER_NODE = 600;
// A group pushes as one when its cell is smaller than this share of its distance.
const THETA = 1;
const LEAF_SIZE = 8;
const MAX_DEPTH = 24;

/** A quadtree over the nodes, in flat typed arrays: per cell its box corner and size, its
 *  count and centre, its first child (or -1 for a leaf, whose nodes are a run of `order`). */
class QuadTree {
  readonly px: Float64Array;
  readonly py: Float64Array;
  readonly order: Int32Array;
  cells = 0;
  x0 = new Float64Array(0);
  y0 = new Float64Array(0);
  size = new Float64Array(0);
  cx = new Float64Array(0);
  cy = new Float64Array(0);
  count = new Int32Array(0);
  child = new Int32Array(0);
  from = new Int32Array(0);
  to = new Int32Array(0);
  private readonly scratch: Int32Array;

  constructor(nodes: readonly LayoutNode[]) {
    const n = nodes.length;
    this.px = new Float64Array(n);
    this.py = new Float64Array(n);
    this.order = new Int32Array(n);
    this.scratch = new Int32Array(n);
    this.grow(Math.max(64, n));
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      const p = nodes[i]!;
      this.px[i] = p.x;
      this.py[i] = p.y;
      this.order[i] = i;
      if (p.x < minX) minX = p.x;
      if (p.y < minY) minY = p.y;
      if (p.x > maxX) maxX = p.x;
      if (p.y > maxY) maxY = p.y;
    }
    const size = Math.max(maxX - minX, maxY - minY, 1) * 1.0001;
    this.fill(this.add(minX, minY, size), 0, n, 0);
  }

  private grow(capacity: number) {
    const more = <T extends Float64Array | Int32Array>(
      old: T,
      make: (n: number) => T,
    ) => {
      const next = make(capacity);
      next.set(old);
      return next;
    };
    const f64 = (n: number) => new Float64Array(n);
    const i32 = (n: number) => new Int32Array(n);
    this.x0 = more(this.x0, f64);
    this.y0 = more(this.y0, f64);
    this.size = more(this.size, f64);
    this.cx = more(this.cx, f64);
    this.cy = more(this.cy, f64);
    this.count = more(this.count, i32);
    this.child = more(this.child, i32);
    this.from = more(this.from, i32);
    this.to = more(this.to, i32);
  }

  private add(x0: number, y0: number, size: number): number {
    if (this.cells === this.x0.length) this.grow(this.cells * 2);
    const cell = this.cells++;
    this.x0[cell] = x0;
    this.y0[cell] = y0;
    this.size[cell] = size;
    this.child[cell] = -1;
    return cell;
  }

  private fill(cell: number, from: number, to: number, depth: number) {
    const { px, py, order } = this;
    let sx = 0;
    let sy = 0;
    for (let i = from; i < to; i++) {
      sx += px[order[i]!]!;
      sy += py[order[i]!]!;
    }
    const count = to - from;
    this.count[cell] = count;
    this.cx[cell] = count ? sx / count : 0;
    this.cy[cell] = count ? sy / count : 0;
    this.from[cell] = from;
    this.to[cell] = to;
    if (count <= LEAF_SIZE || depth >= MAX_DEPTH) return;
    // Sort the run into the four quarters through the scratch array.
    const half = this.size[cell]! / 2;
    const x0 = this.x0[cell]!;
    const y0 = this.y0[cell]!;
    const mx = x0 + half;
    const my = y0 + half;
    const sizes = [0, 0, 0, 0];
    for (let i = from; i < to; i++) {
      const j = order[i]!;
      sizes[(px[j]! >= mx ? 1 : 0) + (py[j]! >= my ? 2 : 0)]! += 1;
    }
    const bounds = [from, 0, 0, 0, to];
    for (let q = 1; q < 4; q++) bounds[q] = bounds[q - 1]! + sizes[q - 1]!;
    const next = bounds.slice(0, 4);
    for (let i = from; i < to; i++) {
      const j = order[i]!;
      this.scratch[next[(px[j]! >= mx ? 1 : 0) + (py[j]! >= my ? 2 : 0)]!++] =
        j;
    }
    order.set(this.scratch.subarray(from, to), from);
    const first = this.add(x0, y0, half);
    this.add(mx, y0, half);
    this.add(x0, my, half);
    this.add(mx, my, half);
    this.child[cell] = first;
    for (let q = 0; q < 4; q++)
      if (bounds[q + 1]! > bounds[q]!)
        this.fill(first + q, bounds[q]!, bounds[q + 1]!, depth + 1);
  }
}

/** The repulsion of every node from all within reach, near ones pair by pair and far groups
 *  from their centre. Each node gathers its own push, so the two sides of a pair are summed
 *  apart. */
function repelByTree(nodes: readonly LayoutNode[], t: number, random: Random) {
  const tree = new QuadTree(nodes);
  const { px, py, order, x0, y0, size, cx, cy, count, child, from, to } = tree;
  const stack = new Int32Array(4 * MAX_DEPTH + 8);
  const theta2 = THETA * THETA;
  const strength = REPULSION * t;
  const fxs = new Float64Array(nodes.length);
  const fys = new Float64Array(nodes.length);
  for (let i = 0; i < nodes.length; i++) {
    const ax = px[i]!;
    const ay = py[i]!;
    let fx = 0;
    let fy = 0;
    let top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const cell = stack[--top]!;
      if (count[cell] === 0) continue;
      // Nothing in a cell whose nearest edge lies beyond the reach can push.
      const left = x0[cell]!;
      const upper = y0[cell]!;
      const side = size[cell]!;
      const ex =
        ax < left ? left - ax : ax > left + side ? ax - left - side : 0;
      const ey =
        ay < upper ? upper - ay : ay > upper + side ? ay - upper - side : 0;
      if (ex * ex + ey * ey > REPULSION_REACH_SQ) continue;
      const first = child[cell]!;
      if (first < 0) {
        for (let j = from[cell]!; j < to[cell]!; j++) {
          const other = order[j]!;
          if (other === i) continue;
          let dx = ax - px[other]!;
          let dy = ay - py[other]!;
          let d2 = dx * dx + dy * dy;
          if (d2 > REPULSION_REACH_SQ) continue;
          if (d2 < 1) {
            dx = random() - 0.5;
            dy = random() - 0.5;
            d2 = 1;
          }
          const f = strength / d2;
          fx += dx * f;
          fy += dy * f;
        }
        continue;
      }
      const dx = ax - cx[cell]!;
      const dy = ay - cy[cell]!;
      const d2 = dx * dx + dy * dy;
      // A cell reaching past the reach is opened: only part of it pushes.
      const far =
        Math.max(ax - left, left + side - ax) ** 2 +
        Math.max(ay - upper, upper + side - ay) ** 2;
      if (side * side < theta2 * d2 && far <= REPULSION_REACH_SQ) {
        const f = (strength * count[cell]!) / d2;
        fx += dx * f;
        fy += dy * f;
        continue;
      }
      stack[top++] = first;
      stack[top++] = first + 1;
      stack[top++] = first + 2;
      stack[top++] = first + 3;
    }
    fxs[i] = fx;
    fys[i] = fy;
  }
  for (let i = 0; i < nodes.length; i++) {
    nodes[i]!.vx += fxs[i]!;
    nodes[i]!.vy += fys[i]!;
  }
}

/** How the repulsion finds its pairs: "auto" takes the grid from 400 nodes on and the tree
 *  from 3,000; "tree" is the only one that approximates. */
export type PairSearch = "auto" | "all" | "grid" | "tree";

/** One frame of the layout; `dragged` stays where the pointer put it. Answers the longest
 *  move of any node in this frame, in graph units. */
export function forceStep(
  layout: Layout,
  dragged: LayoutNode | null = null,
  random: Random = Math.random,
  pairs: PairSearch = "auto",
): number {
  const t = layout.temperature;
  const nodes = layout.nodes;
  const cells =
    pairs === "grid" || (pairs === "auto" && nodes.length >= GRID_FROM)
      ? gridOf(nodes)
      : null;
  if (
    pairs === "tree" ||
    (pairs === "auto" &&
      nodes.length >= TREE_FROM &&
      gridPairs(cells!) > TREE_PAIRS_PER_NODE * nodes.length)
  ) {
    repelByTree(nodes, t, random);
  } else if (
    pairs === "grid" ||
    (pairs === "auto" && nodes.length >= GRID_FROM)
  ) {
    repelByGrid(cells!, t, random);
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
  let longest = 0;
  for (const n of nodes) {
    if (n === dragged) continue;
    n.vx = (n.vx - n.x * GRAVITY * t) * DAMPING;
    n.vy = (n.vy - n.y * GRAVITY * t) * DAMPING;
    n.x += n.vx;
    n.y += n.vy;
    const move = n.vx * n.vx + n.vy * n.vy;
    if (move > longest) longest = move;
  }
  layout.temperature = t * layout.cooling;
  return Math.sqrt(longest);
}
