// One picture of the graph on its canvas.
import { recallInfo, type Layout, type LayoutNode, type View } from "./layout";

/** What drawing needs of a 2D context, so tests can record the calls. */
export type Canvas2D = Pick<
  CanvasRenderingContext2D,
  | "setTransform"
  | "clearRect"
  | "translate"
  | "scale"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "stroke"
  | "arc"
  | "fill"
  | "fillText"
  | "globalAlpha"
  | "strokeStyle"
  | "fillStyle"
  | "lineWidth"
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
};

const LABELS_ABOVE_ZOOM = 0.55;
const LABEL_FONT = "system-ui, sans-serif";
// Screen px around the canvas within which things are still drawn: beyond a disc with its
// outline, and beyond half a long label's width (labels are centred) and its height.
const SHAPE_MARGIN_PX = 24;
const LABEL_MARGIN_X_PX = 240;
const LABEL_MARGIN_Y_PX = 40;

const radiusOf = (n: LayoutNode) => 4 + Math.min(6, n.degree);

/** Strokes or fills runs of items that share a style as one path each; order is kept. */
function inRuns<T>(
  items: readonly T[],
  styleOf: (item: T) => string,
  begin: (style: string) => void,
  add: (item: T) => void,
  end: () => void,
) {
  let current: string | null = null;
  for (const item of items) {
    const style = styleOf(item);
    if (style !== current) {
      if (current !== null) end();
      current = style;
      begin(style);
    }
    add(item);
  }
  if (current !== null) end();
}

export function drawGraph(ctx: Canvas2D, scene: Scene): void {
  const { layout, view, palette, passing } = scene;
  const k = view.k;
  const passes = (n: LayoutNode) => passing === null || passing.has(n.node.id);

  ctx.setTransform(scene.ratio, 0, 0, scene.ratio, 0, 0);
  ctx.clearRect(0, 0, view.width, view.height);
  ctx.translate(view.width / 2 + view.panX, view.height / 2 + view.panY);
  ctx.scale(k, k);

  // What lies off the canvas is left out: the picture is the same, the frame cheaper.
  const x0 = (-view.width / 2 - view.panX) / k;
  const x1 = (view.width / 2 - view.panX) / k;
  const y0 = (-view.height / 2 - view.panY) / k;
  const y1 = (view.height / 2 - view.panY) / k;
  const within = (n: LayoutNode, mx: number, my: number) =>
    n.x >= x0 - mx && n.x <= x1 + mx && n.y >= y0 - my && n.y <= y1 + my;
  const shape = SHAPE_MARGIN_PX / k;
  const shown = (n: LayoutNode) => within(n, shape, shape);
  const crosses = ([a, b]: [LayoutNode, LayoutNode]) =>
    Math.max(a.x, b.x) >= x0 &&
    Math.min(a.x, b.x) <= x1 &&
    Math.max(a.y, b.y) >= y0 &&
    Math.min(a.y, b.y) <= y1;

  const linkStyle = ([a, b]: [LayoutNode, LayoutNode]) => {
    const touchesSelection =
      scene.selected !== null &&
      (a.node.id === scene.selected || b.node.id === scene.selected);
    if (touchesSelection) return "selected";
    return passes(a) && passes(b) ? "passing" : "dimmed";
  };
  ctx.lineWidth = 1 / k;
  inRuns(
    layout.links.filter(crosses),
    linkStyle,
    (style) => {
      ctx.strokeStyle = style === "selected" ? palette.fg : palette.line;
      ctx.globalAlpha =
        style === "selected" ? 0.8 : style === "passing" ? 1 : 0.2;
      ctx.beginPath();
    },
    ([a, b]) => {
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
    },
    () => ctx.stroke(),
  );

  const visible = layout.nodes.filter(shown);
  const fillOf = (n: LayoutNode) => {
    const recall = scene.recall.get(n.node.id);
    return recall === undefined ? palette.muted : recallInfo(recall).colour;
  };
  inRuns(
    visible,
    (n) => `${fillOf(n)} ${passes(n) ? 1 : 0.18}`,
    (style) => {
      const [colour, alpha] = style.split(" ");
      ctx.fillStyle = colour!;
      ctx.globalAlpha = Number(alpha);
      ctx.beginPath();
    },
    (n) => {
      const r = radiusOf(n);
      ctx.moveTo(n.x + r, n.y);
      ctx.arc(n.x, n.y, r, 0, Math.PI * 2);
    },
    () => ctx.fill(),
  );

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
    for (const n of layout.nodes) {
      if (!within(n, mx, my)) continue;
      ctx.globalAlpha = passes(n) ? 0.9 : 0.12;
      ctx.fillText(n.node.label, n.x, n.y - 10 - Math.min(6, n.degree));
    }
  }
  ctx.globalAlpha = 1;
}
