// One picture of the graph on its canvas.
import { recallInfo, type Layout, type LayoutNode, type View } from "./layout";
import {
  LINK_DIMMED,
  LINK_PASSING,
  LINK_SELECTED,
  paintShapes,
  radiusFor,
  sightOf,
  type ShapeCanvas,
  type ShapeGraph,
  type ShapeStyles,
} from "./shapes";

/** What drawing needs of a 2D context, so tests can record the calls. */
export type Canvas2D = ShapeCanvas &
  Pick<
    CanvasRenderingContext2D,
    | "setTransform"
    | "clearRect"
    | "translate"
    | "scale"
    | "fillText"
    | "font"
    | "textAlign"
  >;

/** The page's own colours, read from its style variables. */
export type Palette = { line: string; fg: string; muted: string };

export function readPalette(element: Element): Palette {
  const style = getComputedStyle(element);
  const read = (name: string) => style.getPropertyValue(name).trim();
  return { line: read("--line-2"), fg: read("--fg"), muted: read("--muted") };
}

export type Scene = {
  layout: Layout;
  view: View;
  /** Canvas pixels per CSS pixel. */
  ratio: number;
  palette: Palette;
  recall: ReadonlyMap<string, number>;
  /** Null: every node passes. */
  passing: ReadonlySet<string> | null;
  selected: string | null;
  hovered: string | null;
  /** The pointer over the canvas, in CSS px from its top-left corner; labels gather there. */
  pointer?: { x: number; y: number } | null;
};

export const LABELS_ABOVE_ZOOM = 0.55;
// More labels than this on one screen only cover each other; from this zoom on there is room
// for every label in sight.
const LABEL_BUDGET = 150;
const ALL_LABELS_FROM_ZOOM = 1.6;
const POINTER_REACH_PX = 200;
// A label's box on screen: 12 px text averages about 6.5 px a character.
const LABEL_CHAR_PX = 6.5;
const LABEL_HEIGHT_PX = 15;
const PLACE_CELL_PX = 64;
const LABEL_FONT = "system-ui, sans-serif";
// Screen px around the canvas within which labels are still drawn: beyond half a long label's
// width (labels are centred) and its height.
const LABEL_MARGIN_X_PX = 240;
const LABEL_MARGIN_Y_PX = 40;

const radiusOf = (n: LayoutNode) => radiusFor(n.degree);

/** The whole picture: the shapes, then the outlines and labels over them. `linkBudget` as for
 *  `paintLinks`. */
export function drawGraph(
  ctx: Canvas2D,
  scene: Scene,
  linkBudget = Infinity,
): void {
  beginFrame(ctx, scene);
  drawShapes(ctx, scene, linkBudget);
  drawMarks(ctx, scene);
}

/** Clears the canvas and sets the view's pan and zoom. */
export function beginFrame(ctx: Canvas2D, scene: Scene): void {
  const { view } = scene;
  ctx.setTransform(scene.ratio, 0, 0, scene.ratio, 0, 0);
  ctx.clearRect(0, 0, view.width, view.height);
  toView(ctx, scene);
}

/** Sets the view's pan and zoom on a context whose transform is the canvas's own. */
export function toView(ctx: Canvas2D, scene: Scene): void {
  const { view } = scene;
  ctx.setTransform(scene.ratio, 0, 0, scene.ratio, 0, 0);
  ctx.translate(view.width / 2 + view.panX, view.height / 2 + view.panY);
  ctx.scale(view.k, view.k);
}

/** In sight, with a margin in graph units on each side. */
function withinOf(view: View) {
  const { x0, x1, y0, y1 } = sightOf(view);
  return (n: LayoutNode, mx: number, my: number) =>
    n.x >= x0 - mx && n.x <= x1 + mx && n.y >= y0 - my && n.y <= y1 + my;
}

const graphs = new WeakMap<Layout, ShapeGraph>();

/** The layout's links as node indices and its radii, worked out once per layout. */
export function shapeGraphOf(layout: Layout): ShapeGraph {
  let graph = graphs.get(layout);
  if (graph) return graph;
  const index = new Map(layout.nodes.map((n, i) => [n, i]));
  const links = new Int32Array(layout.links.length * 2);
  for (const [i, [a, b]] of layout.links.entries()) {
    links[2 * i] = index.get(a)!;
    links[2 * i + 1] = index.get(b)!;
  }
  const radius = Uint8Array.from(layout.nodes, radiusOf);
  graph = { links, radius };
  graphs.set(layout, graph);
  return graph;
}

/** How each link and disc of the scene looks. */
export function shapeStylesOf(scene: Scene): ShapeStyles {
  const { layout, palette, passing, selected } = scene;
  const passes = (n: LayoutNode) => passing === null || passing.has(n.node.id);
  const link = Uint8Array.from(layout.links, ([a, b]) => {
    if (selected !== null && (a.node.id === selected || b.node.id === selected))
      return LINK_SELECTED;
    return passes(a) && passes(b) ? LINK_PASSING : LINK_DIMMED;
  });
  const fills: { colour: string; alpha: number }[] = [];
  const known = new Map<string, number>();
  const node = Uint16Array.from(layout.nodes, (n) => {
    const recall = scene.recall.get(n.node.id);
    const colour =
      recall === undefined ? palette.muted : recallInfo(recall).colour;
    const alpha = passes(n) ? 1 : 0.18;
    const key = `${colour} ${alpha}`;
    let at = known.get(key);
    if (at === undefined) {
      at = fills.push({ colour, alpha }) - 1;
      known.set(key, at);
    }
    return at;
  });
  return { link, node, fills, line: palette.line, fg: palette.fg };
}

/** x, y of each node of the layout in turn, into `into` when it is given. */
export function positionsOf<T extends Float32Array | Float64Array>(
  layout: Layout,
  into: T,
): T;
export function positionsOf(layout: Layout): Float64Array;
export function positionsOf(
  layout: Layout,
  into: Float32Array | Float64Array = new Float64Array(layout.nodes.length * 2),
) {
  const nodes = layout.nodes;
  for (let i = 0; i < nodes.length; i++) {
    into[2 * i] = nodes[i]!.x;
    into[2 * i + 1] = nodes[i]!.y;
  }
  return into;
}

/** Links and discs: what stays the same while only the pointer moves. */
export function drawShapes(
  ctx: Canvas2D,
  scene: Scene,
  linkBudget = Infinity,
): void {
  paintShapes(
    ctx,
    {
      ...shapeGraphOf(scene.layout),
      styles: shapeStylesOf(scene),
      xy: positionsOf(scene.layout),
      view: scene.view,
      node: -1,
      only: false,
    },
    linkBudget,
  );
}

/** The outlines of the hovered and selected nodes, and the labels. */
export function drawMarks(ctx: Canvas2D, scene: Scene): void {
  const { layout, view, palette, passing } = scene;
  const k = view.k;
  const passes = (n: LayoutNode) => passing === null || passing.has(n.node.id);
  const within = withinOf(view);

  const outlined = new Set([scene.hovered, scene.selected]);
  ctx.strokeStyle = palette.fg;
  ctx.globalAlpha = 1;
  ctx.lineWidth = 2 / k;
  for (const id of outlined) {
    const n = id === null ? undefined : layout.byId.get(id);
    if (!n) continue;
    ctx.beginPath();
    ctx.arc(n.x, n.y, radiusOf(n) + 3.5 / k, 0, Math.PI * 2);
    ctx.stroke();
  }

  if (k > LABELS_ABOVE_ZOOM) {
    // Past zoom 1 the labels keep their 12 px on screen.
    ctx.font = `${12 / Math.max(k, 1)}px ${LABEL_FONT}`;
    ctx.textAlign = "center";
    ctx.fillStyle = palette.fg;
    const mx = LABEL_MARGIN_X_PX / k;
    const my = LABEL_MARGIN_Y_PX / k;
    const inSight = layout.nodes.filter((n) => within(n, mx, my));
    const labelled =
      k >= ALL_LABELS_FROM_ZOOM || inSight.length <= LABEL_BUDGET
        ? inSight
        : pickLabels(inSight, scene);
    for (const n of labelled) {
      ctx.globalAlpha = passes(n) ? 0.9 : 0.12;
      ctx.fillText(n.node.label, n.x, n.y - 10 - Math.min(6, n.degree));
    }
  }
  ctx.globalAlpha = 1;
}

/** The labels worth showing when they cannot all be: the selected and hovered ideas, those
 *  nearest the pointer, then the biggest, each only where it covers no label already placed. */
function pickLabels(inSight: LayoutNode[], scene: Scene): LayoutNode[] {
  const { view } = scene;
  const k = view.k;
  const screenX = (n: LayoutNode) => n.x * k + view.width / 2 + view.panX;
  const screenY = (n: LayoutNode) => n.y * k + view.height / 2 + view.panY;
  const first: LayoutNode[] = [];
  for (const id of [scene.selected, scene.hovered]) {
    const n = id === null ? undefined : scene.layout.byId.get(id);
    if (n && !first.includes(n)) first.push(n);
  }
  const pointer = scene.pointer;
  const near: [number, LayoutNode][] = [];
  // Degrees past 6 draw no bigger, so six buckets order the rest by size.
  const bySize: LayoutNode[][] = [[], [], [], [], [], [], []];
  for (const n of inSight) {
    if (pointer) {
      const dx = screenX(n) - pointer.x;
      const dy = screenY(n) - pointer.y;
      const d2 = dx * dx + dy * dy;
      if (d2 < POINTER_REACH_PX * POINTER_REACH_PX) {
        near.push([d2, n]);
        continue;
      }
    }
    bySize[6 - Math.min(6, n.degree)]!.push(n);
  }
  near.sort((a, b) => a[0] - b[0]);

  const placed = new Map<number, [number, number, number, number][]>();
  const cellKey = (cx: number, cy: number) => cx * 100_003 + cy;
  const fits = (n: LayoutNode) => {
    const width = n.node.label.length * LABEL_CHAR_PX;
    const left = screenX(n) - width / 2;
    const top =
      screenY(n) -
      (10 + Math.min(6, n.degree)) * Math.min(k, 1) -
      LABEL_HEIGHT_PX;
    const box: [number, number, number, number] = [
      left,
      top,
      left + width,
      top + LABEL_HEIGHT_PX,
    ];
    const cx0 = Math.floor(box[0] / PLACE_CELL_PX);
    const cx1 = Math.floor(box[2] / PLACE_CELL_PX);
    const cy0 = Math.floor(box[1] / PLACE_CELL_PX);
    const cy1 = Math.floor(box[3] / PLACE_CELL_PX);
    for (let cx = cx0; cx <= cx1; cx++)
      for (let cy = cy0; cy <= cy1; cy++)
        for (const o of placed.get(cellKey(cx, cy)) ?? [])
          if (box[0] < o[2] && box[2] > o[0] && box[1] < o[3] && box[3] > o[1])
            return false;
    for (let cx = cx0; cx <= cx1; cx++)
      for (let cy = cy0; cy <= cy1; cy++) {
        const key = cellKey(cx, cy);
        const cell = placed.get(key);
        if (cell) cell.push(box);
        else placed.set(key, [box]);
      }
    return true;
  };

  const chosen: LayoutNode[] = [];
  const consider = (n: LayoutNode) => {
    if (chosen.length < LABEL_BUDGET && fits(n)) chosen.push(n);
  };
  for (const n of first) {
    fits(n);
    chosen.push(n);
  }
  for (const [, n] of near) if (!first.includes(n)) consider(n);
  for (const bucket of bySize)
    for (const n of bucket) {
      if (chosen.length >= LABEL_BUDGET) return chosen;
      if (!first.includes(n)) consider(n);
    }
  return chosen;
}
