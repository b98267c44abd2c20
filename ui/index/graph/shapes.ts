// The links and discs of one picture, from flat arrays: the page draws them from its layout,
// and the paint worker from the positions it is sent, with the very same code. Nothing of the
// page is imported here.

/** Pan in screen px from the canvas centre, zoom k; width and height in CSS px. */
export type View = {
  panX: number;
  panY: number;
  k: number;
  width: number;
  height: number;
};

/** What painting needs of a 2D context, on the page or in a worker. */
export type ShapeCanvas = Pick<
  CanvasRenderingContext2D,
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "stroke"
  | "arc"
  | "fill"
  | "globalAlpha"
  | "strokeStyle"
  | "fillStyle"
  | "lineWidth"
>;

export const LINK_PASSING = 0;
export const LINK_DIMMED = 1;
export const LINK_SELECTED = 2;

/** How each link and disc looks: these change with the filters, recall and selection. */
export type ShapeStyles = {
  /** Per link, LINK_PASSING, LINK_DIMMED or LINK_SELECTED. */
  link: Uint8Array;
  /** Per node, its fill's index in `fills`. */
  node: Uint16Array;
  fills: readonly { colour: string; alpha: number }[];
  line: string;
  fg: string;
};

/** What stays as long as the graph does. */
export type ShapeGraph = {
  /** The two node indices of each link in turn. */
  links: Int32Array;
  /** Per node, its disc's radius in graph units. */
  radius: Uint8Array;
};

export type Shapes = ShapeGraph & {
  styles: ShapeStyles;
  /** x, y of each node in turn. */
  xy: ArrayLike<number>;
  view: View;
  /** The node left out with its links (the one under the pointer, drawn over the rest), or
   *  with `only`, the one node drawn with its links; -1 for none. */
  node: number;
  only: boolean;
};

// Screen px around the canvas within which a disc is still drawn: its radius with its outline.
export const SHAPE_MARGIN_PX = 24;

export const radiusFor = (degree: number) => 4 + Math.min(6, degree);

/** The part of the graph in sight, in graph units. */
export function sightOf(view: View) {
  const k = view.k;
  return {
    x0: (-view.width / 2 - view.panX) / k,
    x1: (view.width / 2 - view.panX) / k,
    y0: (-view.height / 2 - view.panY) / k,
    y1: (view.height / 2 - view.panY) / k,
  };
}

/** Links, then discs, each run of one style as one path; what lies off the canvas is left
 *  out: the picture is the same, the frame cheaper. The context carries the view already. */
export function paintShapes(ctx: ShapeCanvas, shapes: Shapes): void {
  const { xy, links, radius, styles, view, node, only } = shapes;
  const k = view.k;
  const { x0, x1, y0, y1 } = sightOf(view);

  ctx.lineWidth = 1 / k;
  let current = -1;
  for (let i = 0; i < links.length / 2; i++) {
    const a = links[2 * i]!;
    const b = links[2 * i + 1]!;
    if ((a === node || b === node) !== only) continue;
    const ax = xy[2 * a]!;
    const ay = xy[2 * a + 1]!;
    const bx = xy[2 * b]!;
    const by = xy[2 * b + 1]!;
    if (
      Math.max(ax, bx) < x0 ||
      Math.min(ax, bx) > x1 ||
      Math.max(ay, by) < y0 ||
      Math.min(ay, by) > y1
    )
      continue;
    const style = styles.link[i]!;
    if (style !== current) {
      if (current >= 0) ctx.stroke();
      current = style;
      ctx.strokeStyle = style === LINK_SELECTED ? styles.fg : styles.line;
      ctx.globalAlpha =
        style === LINK_SELECTED ? 0.8 : style === LINK_PASSING ? 1 : 0.2;
      ctx.beginPath();
    }
    ctx.moveTo(ax, ay);
    ctx.lineTo(bx, by);
  }
  if (current >= 0) ctx.stroke();

  const margin = SHAPE_MARGIN_PX / k;
  current = -1;
  const count = radius.length;
  for (let i = 0; i < count; i++) {
    if ((i === node) !== only) continue;
    const x = xy[2 * i]!;
    const y = xy[2 * i + 1]!;
    if (
      x < x0 - margin ||
      x > x1 + margin ||
      y < y0 - margin ||
      y > y1 + margin
    )
      continue;
    const style = styles.node[i]!;
    if (style !== current) {
      if (current >= 0) ctx.fill();
      current = style;
      const fill = styles.fills[style]!;
      ctx.fillStyle = fill.colour;
      ctx.globalAlpha = fill.alpha;
      ctx.beginPath();
    }
    const r = radius[i]!;
    ctx.moveTo(x + r, y);
    ctx.arc(x, y, r, 0, Math.PI * 2);
  }
  if (current >= 0) ctx.fill();

  ctx.globalAlpha = 1;
}
