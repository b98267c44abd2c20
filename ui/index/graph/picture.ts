// The graph's picture on its canvas: where the layout steps and who paints (the page, or for
// a large graph a paint worker under the page's outlines and labels), the frame loop that
// runs while anything moves, and the still picture's cached layer.
import {
  beginFrame,
  drawGraph,
  drawMarks,
  drawShapes,
  positionsOf,
  readPalette,
  shapeGraphOf,
  shapeStylesOf,
  toView,
  type Palette,
  type Scene,
} from "./draw";
import { makeEasing } from "./easing";
import type { Layout, LayoutNode } from "./force";
import { MIN_TEMPERATURE, SETTLED_MOVE, type View } from "./layout";
import { makeLayoutRunner, type LayoutRunner } from "./layoutRunner";
import { makePainter, type Painter } from "./painter";
import { MOVING_LINK_BUDGET, paintShapes, type ShapeStyles } from "./shapes";

const MAX_PIXEL_RATIO = 2;
// From this size on (where the layout steps in a worker too) the links and discs are painted
// in a worker of their own: tens of milliseconds a picture that the page's thread keeps.
const PAINT_WORKER_FROM_NODES = 3000;
// While the picture moves (the layout, or a pan under the pointer) the worker paints at half
// the canvas's resolution, a quarter of the pixels and half the length of every link; the page
// draws the labels sharp over it, and the still picture is painted whole.
const MOVING_RESOLUTION = 0.5;

/** A press on the canvas, until its release. */
export type Gesture = {
  node: LayoutNode | null;
  pressX: number;
  pressY: number;
  panX: number;
  panY: number;
  moved: boolean;
};

/** What the pointer does over the picture: the gestures set it, the picture reads it. */
export type PointerState = {
  gesture: Gesture | null;
  hovered: string | null;
  /** Over the canvas, in CSS px from its top-left corner. */
  pointer: { x: number; y: number } | null;
};

/** What the picture shows, read at each picture. */
export type PictureInputs = {
  layout: () => Layout | null;
  recall: () => ReadonlyMap<string, number>;
  passing: () => ReadonlySet<string> | null;
  selected: () => string | null;
};

export type GraphPicture = {
  /** The pan and zoom; change it, then ask for a picture. */
  readonly view: View;
  readonly input: PointerState;
  /** Takes the canvas's context and the page's colours, once it is in the document. */
  mount(): void;
  /** Lays out and settles a new graph from its seed; null shows none. */
  show(layout: Layout | null): void;
  /** Sizes the canvas to its box, in CSS px, and draws. */
  fit(box: { width: number; height: number }): void;
  /** Draws once on the next frame, unless the loop draws anyway. */
  requestDraw(): void;
  /** Warms the layout to at least `to` and runs the loop. */
  reheat(to: number): void;
  /** The dragged idea moved: it is drawn on the next frame, even while a worker's step is out. */
  dragged(): void;
  /** Stops the loop and the workers and lets the pixels go; the layout keeps the places the
   *  steps reached. */
  dispose(): void;
};

export function makeGraphPicture(
  canvas: HTMLCanvasElement,
  inputs: PictureInputs,
): GraphPicture {
  const input: PointerState = { gesture: null, hovered: null, pointer: null };
  let ctx: CanvasRenderingContext2D | null = null;
  let palette: Palette = { line: "", fg: "", muted: "" };
  const view: View = { panX: 0, panY: 0, k: 1, width: 0, height: 0 };
  let ratio = 1;
  let frame = 0;
  let looping = false;
  let runner: LayoutRunner | null = null;
  // What the steps left for the frames: the longest move of the last one, whether the
  // picture is behind the positions, and heat still to hand to the next step.
  let longest = Infinity;
  let moved = false;
  let heat = 0;
  /** Counts the steps whose positions reached the layout. */
  let positions = 0;

  // The links and discs of a picture that holds still, drawn once: pointer moves over it
  // redraw only the outlines and labels.
  let layer: HTMLCanvasElement | null = null;
  let layerKey = "";
  let layerReady = false;
  let lastShapes: readonly unknown[] = [];

  // With a paint worker: the page lays its last picture down and draws outlines and labels
  // over it. The layout's positions wait until the worker is free to paint them, so the
  // labels stand where the discs are.
  let painter: Painter | null = null;
  let painted = false;
  let drawWanted = false;
  let lastPaint: readonly unknown[] = [];
  let lastStyles: readonly unknown[] = [];
  let styles: ShapeStyles | null = null;
  // The worker's positions reach the pictures eased, and `eased` counts the places shown.
  const easing = makeEasing();
  let eased = 0;
  // The positions the page draws the dragged idea from, every frame: one buffer, not one a frame.
  let scratch = new Float64Array(0);
  const scratchOf = (current: Layout) => {
    if (scratch.length !== current.nodes.length * 2)
      scratch = new Float64Array(current.nodes.length * 2);
    return scratch;
  };

  const sceneNow = (current: Layout): Scene => ({
    layout: current,
    view,
    ratio,
    palette,
    recall: inputs.recall(),
    passing: inputs.passing(),
    selected: inputs.selected(),
    hovered: input.hovered,
    pointer: input.pointer,
  });

  /** The node under the pointer's drag: the page draws it over the worker's picture. */
  const heldIndex = (current: Layout) =>
    input.gesture?.moved && input.gesture.node
      ? current.nodes.indexOf(input.gesture.node)
      : -1;

  const stylesNow = (scene: Scene) => {
    const key = [
      scene.layout,
      scene.recall,
      scene.passing,
      scene.selected,
      palette,
    ];
    if (!styles || key.some((value, i) => value !== lastStyles[i])) {
      styles = shapeStylesOf(scene);
      lastStyles = key;
      painter?.setStyles(styles);
    }
    return styles;
  };

  /** Asks the worker for a picture of what is there now, unless it has one on its way. */
  const pump = () => {
    const current = inputs.layout();
    // Without the worker (it could not paint) the positions go in as they come.
    if (!painter) runner?.take();
    if (!painter || painter.busy() || !current) return;
    const now = performance.now();
    if (runner) easing.take(current, now, runner.take);
    if (
      easing.place(
        current,
        now,
        input.gesture?.moved ? input.gesture.node : null,
      )
    )
      eased += 1;
    const scene = sceneNow(current);
    stylesNow(scene);
    const held = heldIndex(current);
    const moving = looping || input.gesture !== null;
    const paintRatio = moving ? ratio * MOVING_RESOLUTION : ratio;
    const key = [
      current,
      paintRatio,
      positions,
      eased,
      view.panX,
      view.panY,
      view.k,
      view.width,
      view.height,
      canvas.width,
      canvas.height,
      styles,
      held,
      held >= 0 ? input.gesture?.node?.x : 0,
      held >= 0 ? input.gesture?.node?.y : 0,
    ];
    if (key.every((value, i) => value === lastPaint[i])) return;
    lastPaint = key;
    painter.paint({
      xy: positionsOf(current, painter.positions(current.nodes.length * 2)),
      view: { ...view },
      ratio: paintRatio,
      width: Math.round(view.width * paintRatio),
      height: Math.round(view.height * paintRatio),
      held,
      moving,
    });
  };

  /** The worker's last picture, moved to the view as it is now, with what the page draws. */
  const compose = (
    current: Layout,
    scene: Scene,
    context: CanvasRenderingContext2D,
  ) => {
    const shown = painter?.shown();
    const bitmap = shown?.bitmap;
    if (!shown || !bitmap) {
      // Until the worker's first picture comes back: a moving one, drawn here as cheaply.
      drawGraph(context, scene, MOVING_LINK_BUDGET);
      pump();
      return;
    }
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    // A graph point lies at ratio * (x * k + width / 2 + panX) now, and lay at the same of
    // the picture's view in it.
    const b = shown.view;
    const scale = (ratio * view.k) / (shown.ratio * b.k);
    context.setTransform(
      scale,
      0,
      0,
      scale,
      ratio * (view.width / 2 + view.panX) -
        scale * shown.ratio * (b.width / 2 + b.panX),
      ratio * (view.height / 2 + view.panY) -
        scale * shown.ratio * (b.height / 2 + b.panY),
    );
    context.drawImage(bitmap, 0, 0);
    toView(context, scene);
    const held = heldIndex(current);
    const over = held >= 0 ? held : shown.held;
    if (over >= 0)
      paintShapes(context, {
        ...shapeGraphOf(current),
        styles: stylesNow(scene),
        xy: positionsOf(current, scratchOf(current)),
        view,
        node: over,
        only: true,
      });
    drawMarks(context, scene);
    pump();
  };

  const draw = () => {
    const current = inputs.layout();
    if (!ctx || !current) return;
    const scene = sceneNow(current);
    if (painter) {
      compose(current, scene, ctx);
      return;
    }
    const shapes = [
      current,
      positions,
      view.panX,
      view.panY,
      view.k,
      canvas.width,
      canvas.height,
      scene.recall,
      scene.passing,
      scene.selected,
    ];
    const same =
      shapes.length === lastShapes.length &&
      shapes.every((value, i) => value === lastShapes[i]);
    lastShapes = shapes;
    if (looping || !same) {
      // A moving picture changes everywhere: drawn straight, and the layer waits.
      layerReady = false;
      drawGraph(ctx, scene);
      return;
    }
    const key = String(positions);
    layer ??= document.createElement("canvas");
    if (!layerReady || layerKey !== key) {
      layer.width = canvas.width;
      layer.height = canvas.height;
      const layerCtx = layer.getContext("2d");
      if (!layerCtx) {
        drawGraph(ctx, scene);
        return;
      }
      beginFrame(layerCtx, scene);
      drawShapes(layerCtx, scene);
      layerKey = key;
      layerReady = true;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(layer, 0, 0);
    toView(ctx, scene);
    drawMarks(ctx, scene);
  };

  // aria-busy: the picture is still moving.
  const setLooping = (on: boolean) => {
    looping = on;
    canvas.setAttribute("aria-busy", String(on));
  };

  const stepped = (move: number) => {
    longest = move;
    moved = true;
    positions += 1;
    // The worker's last positions may come after the loop has stopped.
    if (!looping) requestDraw();
  };

  const tick = () => {
    frame = 0;
    const current = inputs.layout();
    if (!current || !runner) {
      setLooping(false);
      return;
    }
    const warm =
      current.temperature > MIN_TEMPERATURE && longest >= SETTLED_MOVE;
    if (warm || input.gesture || heat > 0) {
      // A worker steps on its own while this frame draws: it only hears of drag and heat.
      runner.step(
        input.gesture?.moved ? input.gesture.node : null,
        heat,
        stepped,
      );
      heat = 0;
    }
    // With a paint worker a picture is due when one comes back, or when the dragged idea
    // has moved: it follows the pointer every frame.
    const due = painter
      ? painted || drawWanted || (moved && input.gesture !== null)
      : moved;
    if (due) {
      moved = false;
      painted = false;
      drawWanted = false;
      draw();
    } else if (painter) {
      moved = false;
      pump();
    }
    if (
      runner.pending() ||
      warm ||
      input.gesture ||
      painter?.busy() ||
      easing.moving()
    ) {
      frame = requestAnimationFrame(tick);
    } else {
      setLooping(false);
      // The still picture, now from the layer.
      draw();
    }
  };

  const startLoop = () => {
    if (looping) return;
    setLooping(true);
    if (frame) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(tick);
  };

  const reheat = (to: number) => {
    const current = inputs.layout();
    if (!current) return;
    current.temperature = Math.max(current.temperature, to);
    heat = Math.max(heat, to);
    longest = Infinity;
    startLoop();
  };

  /** Draws once on the next frame, unless the loop draws anyway. */
  const requestDraw = () => {
    // The loop draws a picture anyway; with a paint worker it does so for this ask too.
    if (looping) drawWanted = true;
    if (looping || frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  };

  const fit = (box: { width: number; height: number }) => {
    ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
    view.width = box.width;
    view.height = box.height;
    canvas.width = Math.round(box.width * ratio);
    canvas.height = Math.round(box.height * ratio);
    canvas.style.width = `${box.width}px`;
    canvas.style.height = `${box.height}px`;
    draw();
  };

  /** A new graph settles from its seed; null: none is shown. */
  const show = (current: Layout | null) => {
    runner?.dispose();
    runner = null;
    painter?.dispose();
    painter = null;
    styles = null;
    lastPaint = [];
    lastStyles = [];
    if (!current) return;
    if (current.nodes.length >= PAINT_WORKER_FROM_NODES)
      painter = makePainter(
        () => {
          painted = true;
          if (!looping) requestDraw();
        },
        () => {
          // The page draws it all, as for a smaller graph.
          painter?.dispose();
          painter = null;
          requestDraw();
        },
      );
    painter?.setGraph(shapeGraphOf(current));
    // Positions wait for a free paint worker; they are taken as soon as it is.
    runner = makeLayoutRunner(current, painter ? pump : undefined);
    longest = Infinity;
    // The seed shows at once; the first step may take a while on a large graph.
    draw();
    startLoop();
  };

  return {
    view,
    input,
    mount() {
      ctx = canvas.getContext("2d");
      palette = readPalette(canvas);
    },
    show,
    fit,
    requestDraw,
    reheat,
    dragged() {
      moved = true;
    },
    dispose() {
      const current = inputs.layout();
      // The places the layout reached, not those a picture on its way showed.
      if (current) easing.place(current, Infinity, null);
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      looping = false;
      runner?.dispose();
      runner = null;
      painter?.dispose();
      painter = null;
      styles = null;
      scratch = new Float64Array(0);
      // The pixels go at once, not whenever the collector comes round to the canvases.
      canvas.width = 0;
      canvas.height = 0;
      if (layer) layer.width = layer.height = 0;
      layer = null;
      lastShapes = [];
    },
  };
}
