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

const radiusOf = (n: LayoutNode) => 4 + Math.min(6, n.degree);

export function drawGraph(ctx: Canvas2D, scene: Scene): void {
  const { layout, view, palette, passing } = scene;
  const k = view.k;
  const passes = (n: LayoutNode) => passing === null || passing.has(n.node.id);

  ctx.setTransform(scene.ratio, 0, 0, scene.ratio, 0, 0);
  ctx.clearRect(0, 0, view.width, view.height);
  ctx.translate(view.width / 2 + view.panX, view.height / 2 + view.panY);
  ctx.scale(k, k);
  ctx.lineWidth = 1 / k;

  for (const [a, b] of layout.links) {
    const touchesSelection =
      scene.selected !== null &&
      (a.node.id === scene.selected || b.node.id === scene.selected);
    if (touchesSelection) {
      ctx.strokeStyle = palette.fg;
      ctx.globalAlpha = 0.8;
    } else {
      ctx.strokeStyle = palette.line;
      ctx.globalAlpha = passes(a) && passes(b) ? 1 : 0.2;
    }
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(b.x, b.y);
    ctx.stroke();
  }

  for (const n of layout.nodes) {
    const recall = scene.recall.get(n.node.id);
    ctx.fillStyle =
      recall === undefined ? palette.muted : recallInfo(recall).colour;
    ctx.globalAlpha = passes(n) ? 1 : 0.18;
    ctx.beginPath();
    ctx.arc(n.x, n.y, radiusOf(n), 0, Math.PI * 2);
    ctx.fill();
  }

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
    for (const n of layout.nodes) {
      ctx.globalAlpha = passes(n) ? 0.9 : 0.12;
      ctx.fillText(n.node.label, n.x, n.y - 10 - Math.min(6, n.degree));
    }
  }
  ctx.globalAlpha = 1;
}
