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

/** Whether link `a`-`b` may cross the part of the graph in sight. */
function linkInSight(
  xy: ArrayLike<number>,
  a: number,
  b: number,
  sight: ReturnType<typeof sightOf>,
) {
  const ax = xy[2 * a]!;
  const ay = xy[2 * a + 1]!;
  const bx = xy[2 * b]!;
  const by = xy[2 * b + 1]!;
  return !(
    Math.max(ax, bx) < sight.x0 ||
    Math.min(ax, bx) > sight.x1 ||
    Math.max(ay, by) < sight.y0 ||
    Math.min(ay, by) > sight.y1
  );
}

// A moving picture shows this many of the links in sight at most: a fresh layout's long links
// are most of a picture's cost, and every one comes back in the still picture.
export const MOVING_LINK_BUDGET = 2500;

/** Links, then discs, each run of one style as one path; what lies off the canvas is left
 *  out: the picture is the same, the frame cheaper. The context carries the view already.
 *  `linkBudget` as for `paintLinks`. */
export function paintShapes(
  ctx: ShapeCanvas,
  shapes: Shapes,
  linkBudget = Infinity,
): void {
  paintLinks(ctx, shapes, linkBudget);
  let current = -1;
  const { radius, styles } = shapes;
  eachDisc(shapes, (i, x, y) => {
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
  });
  if (current >= 0) ctx.fill();
  ctx.globalAlpha = 1;
}

/** The links, each run of one style as one path. With a `budget`, at most about that many of
 *  those in sight: every n-th by its place in the graph, so the same ones stay from picture
 *  to picture, and every link of the selected idea. */
export function paintLinks(
  ctx: ShapeCanvas,
  shapes: Shapes,
  budget = Infinity,
): void {
  const { xy, links, styles, view, node, only } = shapes;
  const sight = sightOf(view);
  const count = links.length / 2;
  let every = 1;
  if (budget < count) {
    let inSight = 0;
    for (let i = 0; i < count; i++)
      if (linkInSight(xy, links[2 * i]!, links[2 * i + 1]!, sight)) inSight++;
    every = Math.max(1, Math.ceil(inSight / budget));
  }
  ctx.lineWidth = 1 / view.k;
  let current = -1;
  for (let i = 0; i < count; i++) {
    const a = links[2 * i]!;
    const b = links[2 * i + 1]!;
    if ((a === node || b === node) !== only) continue;
    const style = styles.link[i]!;
    if (i % every !== 0 && style !== LINK_SELECTED) continue;
    if (!linkInSight(xy, a, b, sight)) continue;
    if (style !== current) {
      if (current >= 0) ctx.stroke();
      current = style;
      ctx.strokeStyle = style === LINK_SELECTED ? styles.fg : styles.line;
      ctx.globalAlpha =
        style === LINK_SELECTED ? 0.8 : style === LINK_PASSING ? 1 : 0.2;
      ctx.beginPath();
    }
    ctx.moveTo(xy[2 * a]!, xy[2 * a + 1]!);
    ctx.lineTo(xy[2 * b]!, xy[2 * b + 1]!);
  }
  if (current >= 0) ctx.stroke();
  ctx.globalAlpha = 1;
}

/** Each disc the picture shows, in order, with its centre in graph units. */
export function eachDisc(
  shapes: Shapes,
  visit: (i: number, x: number, y: number) => void,
): void {
  const { xy, radius, view, node, only } = shapes;
  const { x0, x1, y0, y1 } = sightOf(view);
  const margin = SHAPE_MARGIN_PX / view.k;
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
    visit(i, x, y);
  }
}
