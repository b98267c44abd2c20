// The links and discs of a large graph, painted here on a canvas of the worker's own, so the
// page's thread only lays the finished picture down and draws outlines and labels over it.
import {
  MOVING_LINK_BUDGET,
  paintLinks,
  paintShapes,
  type ShapeGraph,
  type ShapeStyles,
  type Shapes,
} from "./shapes";
import type { Painted, PaintAsk } from "./painter";
import { makeSpriteSheet } from "./sprites";

let graph: ShapeGraph | null = null;
let styles: ShapeStyles | null = null;
let canvas: OffscreenCanvas | null = null;
const sprites = makeSpriteSheet();

self.onmessage = (event: MessageEvent<PaintAsk>) => {
  const ask = event.data;
  if (ask.kind === "graph") {
    graph = ask.graph;
    return;
  }
  if (ask.kind === "styles") {
    styles = ask.styles;
    return;
  }
  if (!graph || !styles) return;
  const { view, ratio } = ask;
  canvas ??= new OffscreenCanvas(ask.width, ask.height);
  if (canvas.width !== ask.width) canvas.width = ask.width;
  if (canvas.height !== ask.height) canvas.height = ask.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) {
    const none: Painted = {
      bitmap: null,
      xy: ask.xy,
      view,
      ratio,
      serial: ask.serial,
      held: ask.held,
    };
    self.postMessage(none);
    return;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.translate(view.width / 2 + view.panX, view.height / 2 + view.panY);
  ctx.scale(view.k, view.k);
  const shapes: Shapes = {
    ...graph,
    styles,
    xy: ask.xy,
    view,
    node: ask.held,
    only: false,
  };
  if (ask.moving) {
    paintLinks(ctx, shapes, MOVING_LINK_BUDGET);
    sprites.paint(ctx, shapes, ratio);
  } else {
    paintShapes(ctx, shapes);
  }
  const bitmap = canvas.transferToImageBitmap();
  const answer: Painted = {
    bitmap,
    xy: ask.xy,
    view,
    ratio,
    serial: ask.serial,
    held: ask.held,
  };
  // The options form is the same call on a window and in a worker, so the page's types fit.
  self.postMessage(answer, { transfer: [bitmap, ask.xy.buffer] });
};
