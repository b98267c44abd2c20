import { createSignal, getOwner, onCleanup } from "solid-js";
import { inkGrid } from "../store";
import {
  boxesMeet,
  commitStroke,
  DEFAULT_GRID_COLOR,
  DEFAULT_INK_STROKE,
  EXPORT_INK,
  EXPORT_MARGIN,
  exportSize,
  eraseAt,
  gridLines,
  HIGHLIGHT_OPACITY,
  MAX_PIXEL_RATIO,
  StrokeHistory,
  strokeOutline,
  traceOutline,
  unionBox,
  type Box,
  type InkPoint,
  type InkStroke,
} from "./geometry";

export type InkElements = {
  /** The board: its size is the canvases' size, and its style gives the theme's colours. */
  area: HTMLElement;
  /** The committed strokes and the grid. */
  base: HTMLCanvasElement;
  /** The stroke being drawn, repainted once a frame; it takes the pointer. */
  top: HTMLCanvasElement;
};

export type BoardPoint = { x: number; y: number };

function cssColor(element: Element, name: string, fallback: string): string {
  const value = getComputedStyle(element).getPropertyValue(name).trim();
  return value || fallback;
}

const single = Math.fround;
const THIRD = single(1 / 3);

/**
 * Traces the outline's quadratic steps as the cubic curves the engine makes of path data when
 * it reads it, in single precision: the same pixels as the outline's path data filled, where
 * the context's own quadratic curves land a shade off along the edges.
 */
function traceAsPathData(
  context: CanvasRenderingContext2D,
  outline: readonly number[][],
): void {
  let x = 0;
  let y = 0;
  traceOutline(
    {
      moveTo(toX, toY) {
        x = single(toX);
        y = single(toY);
        context.moveTo(x, y);
      },
      quadraticCurveTo(controlX, controlY, toX, toY) {
        const pullX = single(single(2 * single(controlX)) * THIRD);
        const pullY = single(single(2 * single(controlY)) * THIRD);
        const endX = single(toX);
        const endY = single(toY);
        context.bezierCurveTo(
          single(single(x * THIRD) + pullX),
          single(single(y * THIRD) + pullY),
          single(single(endX * THIRD) + pullX),
          single(single(endY * THIRD) + pullY),
          endX,
          endY,
        );
        x = endX;
        y = endY;
      },
      closePath: () => context.closePath(),
    },
    outline,
  );
}

// On the context's own path, not a Path2D: the engine frees a Path2D's points only when the
// collector takes the object, and a small object rarely brings it round.
function fillStroke(
  context: CanvasRenderingContext2D,
  stroke: InkStroke,
  outline: readonly number[][] | undefined,
  inkColor: string,
): void {
  if (!outline || outline.length < 2) return;
  context.globalAlpha = stroke.tool === "highlighter" ? HIGHLIGHT_OPACITY : 1;
  context.fillStyle = stroke.color === "ink" ? inkColor : stroke.color;
  context.beginPath();
  traceAsPathData(context, outline);
  context.fill("nonzero");
  context.globalAlpha = 1;
}

/**
 * The whiteboard's drawing: the strokes with their undo history, the pan, the stroke being
 * drawn, painting on two canvases and the PNG export. `onChange` hears the stroke count after
 * every change. Until `attach` runs there is nothing to paint on, and the strokes still change.
 */
export function createInkCanvas(
  options: { onChange?: (count: number) => void } = {},
) {
  const [strokes, setStrokes] = createSignal<readonly InkStroke[]>([]);
  const [history, setHistory] = createSignal({ undo: false, redo: false });
  const stack = new StrokeHistory();
  let pan: BoardPoint = { x: 0, y: 0 };
  let live: InkStroke | null = null;
  let liveFrame = 0;
  let erasedThisGesture = false;
  let elements: InkElements | undefined;
  let baseContext: CanvasRenderingContext2D | null = null;
  let liveContext: CanvasRenderingContext2D | null = null;
  let areaSize = { width: 0, height: 0 };

  const ratio = () => Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
  const inkColor = () =>
    elements
      ? cssColor(elements.area, "--ink-stroke", DEFAULT_INK_STROKE)
      : DEFAULT_INK_STROKE;

  const report = (next: readonly InkStroke[]) => {
    setStrokes(next);
    setHistory({ undo: stack.canUndo, redo: stack.canRedo });
    options.onChange?.(next.length);
  };

  function redraw(): void {
    const context = baseContext;
    if (!context || !elements || areaSize.width === 0 || areaSize.height === 0)
      return;
    const scale = ratio();
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, areaSize.width, areaSize.height);
    if (inkGrid()) {
      context.strokeStyle = cssColor(
        elements.area,
        "--ink-grid",
        DEFAULT_GRID_COLOR,
      );
      context.lineWidth = 1;
      context.beginPath();
      for (const x of gridLines(pan.x, areaSize.width)) {
        context.moveTo(x, 0);
        context.lineTo(x, areaSize.height);
      }
      for (const y of gridLines(pan.y, areaSize.height)) {
        context.moveTo(0, y);
        context.lineTo(areaSize.width, y);
      }
      context.stroke();
    }
    context.translate(-pan.x, -pan.y);
    const view: Box = [
      pan.x,
      pan.y,
      pan.x + areaSize.width,
      pan.y + areaSize.height,
    ];
    const ink = inkColor();
    for (const stroke of strokes())
      if (stroke.box && boxesMeet(stroke.box, view))
        fillStroke(context, stroke, stroke.outline, ink);
  }

  function paintLive(): void {
    liveFrame = 0;
    const context = liveContext;
    if (!context) return;
    const scale = ratio();
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, areaSize.width, areaSize.height);
    if (!live) return;
    context.translate(-pan.x, -pan.y);
    fillStroke(context, live, strokeOutline(live, false), inkColor());
  }

  const scheduleLive = () => {
    if (!liveFrame) liveFrame = requestAnimationFrame(paintLive);
  };

  /** Sizes both canvases to the board at the screen's pixel ratio, and repaints. */
  function resize(): void {
    if (!elements) return;
    const rect = elements.area.getBoundingClientRect();
    areaSize = {
      width: Math.floor(rect.width),
      height: Math.floor(rect.height),
    };
    const scale = ratio();
    for (const canvas of [elements.base, elements.top]) {
      canvas.width = Math.max(1, Math.floor(areaSize.width * scale));
      canvas.height = Math.max(1, Math.floor(areaSize.height * scale));
    }
    redraw();
    paintLive();
  }

  /** Paints on the given canvases from now on, following the board's size and the theme. */
  function attach(next: InkElements): void {
    elements = next;
    baseContext = next.base.getContext("2d");
    liveContext = next.top.getContext("2d", {
      desynchronized: true,
    }) as CanvasRenderingContext2D | null;
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => resize());
    observer?.observe(next.area);
    resize();
    const scheme = window.matchMedia?.("(prefers-color-scheme: dark)");
    scheme?.addEventListener?.("change", redraw);
    if (getOwner())
      onCleanup(() => {
        observer?.disconnect();
        scheme?.removeEventListener?.("change", redraw);
      });
  }

  const change = (next: readonly InkStroke[]) => {
    report(next);
    redraw();
  };

  function undo(): void {
    const previous = stack.undo(strokes());
    if (previous) change(previous);
  }
  function redo(): void {
    const next = stack.redo(strokes());
    if (next) change(next);
  }
  /** Removes every stroke (undoable) and brings the board back to its origin. */
  function clear(): void {
    if (strokes().length === 0) return;
    stack.snapshot(strokes());
    pan = { x: 0, y: 0 };
    change([]);
  }

  /** A PNG data URL of the drawing on white with dark ink, or null when there is none. */
  function exportPng(): string | null {
    const list = strokes();
    const box = unionBox(list.map((stroke) => stroke.box!));
    if (!box) return null;
    const { width: w, height: h, scale } = exportSize(box);
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, w, h);
    context.setTransform(
      scale,
      0,
      0,
      scale,
      (EXPORT_MARGIN - box[0]) * scale,
      (EXPORT_MARGIN - box[1]) * scale,
    );
    for (const stroke of list)
      fillStroke(context, stroke, stroke.outline, EXPORT_INK);
    return canvas.toDataURL("image/png");
  }

  /** Where a pointer is on the board, the pan included. */
  function boardPoint(event: { clientX: number; clientY: number }): BoardPoint {
    const rect = elements?.top.getBoundingClientRect() ?? { left: 0, top: 0 };
    return {
      x: event.clientX - rect.left + pan.x,
      y: event.clientY - rect.top + pan.y,
    };
  }

  function panTo(next: BoardPoint): void {
    pan = next;
    redraw();
  }

  function startStroke(stroke: InkStroke): void {
    live = stroke;
    scheduleLive();
  }
  function extendStroke(points: readonly InkPoint[]): void {
    if (!live) return;
    live.points.push(...points);
    scheduleLive();
  }
  /** Commits the stroke being drawn, as one undo step, painting only it. */
  function endStroke(): void {
    if (!live) return;
    const stroke = commitStroke(live);
    live = null;
    stack.snapshot(strokes());
    const next = [...strokes(), stroke];
    report(next);
    if (baseContext) {
      baseContext.setTransform(ratio(), 0, 0, ratio(), 0, 0);
      baseContext.translate(-pan.x, -pan.y);
      fillStroke(baseContext, stroke, stroke.outline, inkColor());
    }
    if (liveFrame) cancelAnimationFrame(liveFrame);
    paintLive();
  }

  /** Starts an erase gesture: whatever it removes comes back with one undo. */
  function startErase(): void {
    erasedThisGesture = false;
  }
  function eraseAtPoint(point: BoardPoint): void {
    const next = eraseAt(strokes(), point.x, point.y);
    if (next === strokes()) return;
    if (!erasedThisGesture) stack.snapshot(strokes());
    erasedThisGesture = true;
    change(next);
  }

  if (getOwner())
    onCleanup(() => {
      if (liveFrame) cancelAnimationFrame(liveFrame);
    });

  return {
    strokes,
    count: () => strokes().length,
    history,
    drawing: () => live !== null,
    pan: () => pan,
    attach,
    redraw,
    undo,
    redo,
    clear,
    exportPng,
    boardPoint,
    panTo,
    startStroke,
    extendStroke,
    endStroke,
    startErase,
    eraseAt: eraseAtPoint,
  };
}

export type InkCanvas = ReturnType<typeof createInkCanvas>;
