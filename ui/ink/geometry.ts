import { getStroke } from "perfect-freehand";

// The whiteboard's geometry and rules, kept free of the DOM so Node can test them.

export type InkTool = "pen" | "highlighter" | "eraser" | "hand";
/** x and y in board pixels (the pan included), then pressure. */
export type InkPoint = [x: number, y: number, pressure: number];
export type Box = [minX: number, minY: number, maxX: number, maxY: number];

export type InkStroke = {
  points: InkPoint[];
  color: string;
  size: number;
  tool: "pen" | "highlighter";
  simulate: boolean;
  /** The outline's path data, set when the stroke is committed. */
  path?: string;
  /** The outline's points, set with `path`: what the board paints. */
  outline?: number[][];
  box?: Box;
};

export const PEN_SIZES: readonly number[] = [2.5, 4, 7];
export const DEFAULT_PEN_SIZE = 4;
export const GRID_STEP = 28;
export const EXPORT_INK = "#111418";
export const EXPORT_MARGIN = 24;
export const EXPORT_LIMIT = 1600;
export const HIGHLIGHT_OPACITY = 0.35;
export const ERASER_REACH = 10;
export const MAX_PIXEL_RATIO = 3;
export const UNDO_LIMIT = 200;
export const MIN_PANEL_WIDTH = 320;
export const DEFAULT_INK_STROKE = "#e8e6e1";
export const DEFAULT_GRID_COLOR = "rgba(128,128,128,.15)";

export type InkColor = { id: string; label: string; value: string };

/** Keys 1 to 4, in order; "ink" follows the theme and is drawn dark on export. */
export const INK_COLORS: readonly InkColor[] = [
  { id: "ink", label: "Tinta", value: "var(--ink-stroke)" },
  { id: "#3b82f6", label: "Azul", value: "#3b82f6" },
  { id: "#ef4444", label: "Vermelho", value: "#ef4444" },
  { id: "#22c55e", label: "Verde", value: "#22c55e" },
];

export function strokeBox(points: readonly InkPoint[], size: number): Box {
  const pad = 3.5 * size;
  let box: Box = [Infinity, Infinity, -Infinity, -Infinity];
  for (const [x, y] of points)
    box = [
      Math.min(box[0], x),
      Math.min(box[1], y),
      Math.max(box[2], x),
      Math.max(box[3], y),
    ];
  return [box[0] - pad, box[1] - pad, box[2] + pad, box[3] + pad];
}

export function unionBox(boxes: readonly Box[]): Box | null {
  if (boxes.length === 0) return null;
  return boxes.reduce<Box>(
    (all, box) => [
      Math.min(all[0], box[0]),
      Math.min(all[1], box[1]),
      Math.max(all[2], box[2]),
      Math.max(all[3], box[3]),
    ],
    [...boxes[0]!],
  );
}

export function boxesMeet(a: Box, b: Box): boolean {
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

export type ExportSize = { width: number; height: number; scale: number };

/**
 * The exported image's size for the strokes' union box: the box plus a margin on
 * every side, doubled while that stays within the limit.
 */
export function exportSize(box: Box): ExportSize {
  const w = box[2] - box[0] + 2 * EXPORT_MARGIN;
  const h = box[3] - box[1] + 2 * EXPORT_MARGIN;
  const scale = Math.min(2, EXPORT_LIMIT / Math.max(w, h));
  // ceil(w × (1600 / w)) lands on 1601 for some widths through rounding: clamp.
  return {
    width: Math.min(EXPORT_LIMIT, Math.ceil(w * scale)),
    height: Math.min(EXPORT_LIMIT, Math.ceil(h * scale)),
    scale,
  };
}

/** perfect-freehand's outline of a stroke; `last` once the stroke is finished. */
export function strokeOutline(stroke: InkStroke, last: boolean): number[][] {
  const highlight = stroke.tool === "highlighter";
  return getStroke(stroke.points, {
    size: stroke.size * (highlight ? 3.2 : 2),
    thinning: highlight ? 0 : 0.55,
    smoothing: 0.5,
    streamline: highlight ? 0.6 : 0.4,
    simulatePressure: stroke.simulate,
    last,
  });
}

function round(value: number): number {
  return Math.round(value * 100) / 100;
}

/** What an outline is traced onto: a canvas context, or the path data's writer. */
export type OutlineSink = Pick<
  CanvasRenderingContext2D,
  "moveTo" | "quadraticCurveTo" | "closePath"
>;

/**
 * Traces the outline: quadratic curves whose ends are the midpoints between
 * neighbours, closed, at a hundredth of a pixel. Nothing below two points.
 */
export function traceOutline(
  sink: OutlineSink,
  outline: readonly number[][],
): void {
  if (outline.length < 2) return;
  const [first] = outline;
  sink.moveTo(round(first![0]!), round(first![1]!));
  for (let i = 1; i < outline.length; i++) {
    const point = outline[i]!;
    const next = outline[(i + 1) % outline.length]!;
    sink.quadraticCurveTo(
      round(point[0]!),
      round(point[1]!),
      round((point[0]! + next[0]!) / 2),
      round((point[1]! + next[1]!) / 2),
    );
  }
  sink.closePath();
}

/** The traced outline as SVG path data; empty below two points. */
export function outlinePath(outline: readonly number[][]): string {
  const parts: string[] = [];
  traceOutline(
    {
      moveTo: (x, y) => parts.push(`M${x} ${y}`),
      quadraticCurveTo: (cx, cy, x, y) => parts.push(`Q${cx} ${cy} ${x} ${y}`),
      closePath: () => parts.push("Z"),
    },
    outline,
  );
  return parts.join("");
}

/** The committed form of a live stroke: its outline path and box. */
export function commitStroke(stroke: InkStroke): InkStroke {
  const outline = strokeOutline(stroke, true);
  return {
    ...stroke,
    path: outlinePath(outline),
    outline,
    box: strokeBox(stroke.points, stroke.size),
  };
}

/** Offsets of the grid lines along one axis, moving with the board. */
export function gridLines(pan: number, length: number): number[] {
  const start = -(((pan % GRID_STEP) + GRID_STEP) % GRID_STEP);
  const lines: number[] = [];
  for (let at = start; at <= length; at += GRID_STEP)
    if (at >= 0) lines.push(Math.round(at) + 0.5);
  return lines;
}

export function strokeHit(stroke: InkStroke, x: number, y: number): boolean {
  const box = stroke.box ?? strokeBox(stroke.points, stroke.size);
  if (
    x < box[0] - ERASER_REACH ||
    x > box[2] + ERASER_REACH ||
    y < box[1] - ERASER_REACH ||
    y > box[3] + ERASER_REACH
  )
    return false;
  const reach = ERASER_REACH + stroke.size;
  return stroke.points.some(([px, py]) => Math.hypot(px - x, py - y) < reach);
}

/** The strokes the eraser leaves at (x, y); the same list when it hits nothing. */
export function eraseAt(
  strokes: readonly InkStroke[],
  x: number,
  y: number,
): readonly InkStroke[] {
  const kept = strokes.filter((stroke) => !strokeHit(stroke, x, y));
  return kept.length === strokes.length ? strokes : kept;
}

/** The next width of PEN_SIZES in a direction, stopping at the ends. */
export function nextSize(current: number, direction: -1 | 1): number {
  let index = PEN_SIZES.indexOf(current);
  if (index < 0) index = PEN_SIZES.indexOf(DEFAULT_PEN_SIZE);
  const next = Math.min(PEN_SIZES.length - 1, Math.max(0, index + direction));
  return PEN_SIZES[next]!;
}

// Stored preferences may hold values of the right type out of range (hand-edited,
// or from a window wider than this one): read them as a drag or a choice would.
export function validPenSize(size: number): number {
  return PEN_SIZES.includes(size) ? size : DEFAULT_PEN_SIZE;
}

export function validSide(side: string): "left" | "right" {
  return side === "left" ? "left" : "right";
}

export function clampPanelWidth(width: number, windowWidth: number): number {
  const widest = Math.floor(0.75 * windowWidth);
  const value = Number.isFinite(width) ? width : MIN_PANEL_WIDTH;
  return Math.max(MIN_PANEL_WIDTH, Math.min(widest, value));
}

export function pointPressure(
  pointerType: string,
  pressure: number,
  pressureOn: boolean,
): number {
  return pointerType === "pen" && pressureOn ? Math.max(pressure, 0.05) : 0.5;
}

export type Gesture = "pan" | "erase" | "draw" | "none";

export type GestureInput = {
  button: number;
  buttons: number;
  pointerType: string;
  shiftKey: boolean;
  tool: InkTool;
  spaceHeld: boolean;
  penOnly: boolean;
  penUsed: boolean;
};

const ERASER_BUTTON = 5;
const ERASER_TIP = 32;

/** What a pointer press on the board does. */
export function gestureOf(input: GestureInput): Gesture {
  const primary = input.button === 0;
  if (
    input.button === 1 ||
    (input.pointerType === "touch" && (input.penOnly || input.penUsed)) ||
    (primary && (input.tool === "hand" || input.spaceHeld)) ||
    (primary && input.shiftKey && input.pointerType === "mouse")
  )
    return "pan";
  if (!primary && input.button !== ERASER_BUTTON) return "none";
  if (
    input.tool === "eraser" ||
    input.button === ERASER_BUTTON ||
    (input.buttons & ERASER_TIP) !== 0
  )
    return "erase";
  return "draw";
}

export type KeyInput = {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
};

export type KeyAction =
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "space" }
  | { kind: "tool"; tool: InkTool }
  | { kind: "eraser" }
  | { kind: "color"; index: number }
  | { kind: "size"; direction: -1 | 1 }
  | { kind: "grid" }
  | { kind: "clear" };

/** The pad's action for a key press, or null for a key it leaves alone. */
export function keyAction(event: KeyInput): KeyAction | null {
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (event.ctrlKey || event.metaKey) {
    if (event.altKey) return null;
    if (key === "z") return { kind: event.shiftKey ? "redo" : "undo" };
    if (key === "y") return { kind: "redo" };
    return null;
  }
  if (event.altKey) return null;
  if (key === "[" || key === "]")
    return { kind: "size", direction: key === "[" ? -1 : 1 };
  if (event.repeat) return null;
  if (key === "Delete") return event.shiftKey ? { kind: "clear" } : null;
  switch (key) {
    case " ":
      return { kind: "space" };
    case "p":
    case "b":
      return { kind: "tool", tool: "pen" };
    case "m":
      return { kind: "tool", tool: "highlighter" };
    case "e":
      return { kind: "eraser" };
    case "h":
      return { kind: "tool", tool: "hand" };
    case "g":
      return { kind: "grid" };
    case "1":
    case "2":
    case "3":
    case "4":
      return { kind: "color", index: Number(key) - 1 };
    default:
      return null;
  }
}

/**
 * Snapshots of the stroke list for undo and redo; the oldest of more than
 * UNDO_LIMIT goes first. Snapshots share their strokes (shallow copies).
 */
export class StrokeHistory {
  private undoStack: (readonly InkStroke[])[] = [];
  private redoStack: (readonly InkStroke[])[] = [];

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  get depth(): number {
    return this.undoStack.length;
  }

  snapshot(strokes: readonly InkStroke[]): void {
    this.undoStack.push(strokes.slice());
    if (this.undoStack.length > UNDO_LIMIT) this.undoStack.shift();
    this.redoStack = [];
  }

  undo(current: readonly InkStroke[]): readonly InkStroke[] | null {
    const previous = this.undoStack.pop();
    if (!previous) return null;
    this.redoStack.push(current.slice());
    return previous;
  }

  redo(current: readonly InkStroke[]): readonly InkStroke[] | null {
    const next = this.redoStack.pop();
    if (!next) return null;
    this.undoStack.push(current.slice());
    return next;
  }
}
