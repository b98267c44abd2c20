import {
  createEffect,
  createMemo,
  on,
  onCleanup,
  onMount,
  untrack,
  type JSX,
} from "solid-js";
import {
  CELL_DARK,
  CELL_LIGHT,
  MASCOT_DARK_COLOUR,
  MASCOT_FRAME_MS,
  MASCOT_LIGHT_COLOUR,
  makeMascotParams,
  renderCells,
  type MascotLook,
  type MascotMood,
  type MascotParams,
} from "./mascotCells";
import { advanceMascot, makeMascotState, mascotPose } from "./mascotMotion";
import { motionReduced } from "../reading";
import { importRunning } from "../store";

export type { MascotLook, MascotMood } from "./mascotCells";

export type MascotProps = {
  /** CSS px of the square canvas, read once at mount. */
  size?: number;
  mood?: MascotMood;
  /** Where to look, each in −1..1: positive x to the right, positive y up. */
  look?: MascotLook;
  class?: string;
};

const LAYERS = [
  [CELL_DARK, MASCOT_DARK_COLOUR],
  [CELL_LIGHT, MASCOT_LIGHT_COLOUR],
] as const;

// Two filled paths per frame, one per colour, in CSS px.
function paint(
  context: CanvasRenderingContext2D,
  params: MascotParams,
  cells: Uint8Array,
  ratio: number,
): void {
  const { size, cell, cells: n, margin } = params;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, size, size);
  // The context's own path, not a Path2D a frame: the engine frees a Path2D's points only
  // when the collector takes the object, and these are too small to make it come round, so
  // at 15 frames a second they held over a megabyte more every second.
  for (const [value, colour] of LAYERS) {
    context.beginPath();
    for (let i = 0; i < n; i++) {
      const y = margin + i * cell;
      for (let j = 0; j < n; j++)
        if (cells[i * n + j] === value)
          context.rect(margin + j * cell, y, cell, cell);
    }
    context.fillStyle = colour;
    context.fill();
  }
}

/**
 * The tutor's face: a small lit robot head in two-colour pixel art that turns
 * where it is told to look, bobs, blinks and shows its mood. At most 15 frames
 * a second, none while the window is hidden, and under reduced motion a still
 * picture redrawn only when the mood or the gaze changes. While a PDF import
 * reads pages it holds still the same way: its frames would take the main
 * thread that the reading waits on.
 */
export function Mascot(props: MascotProps): JSX.Element {
  const params = makeMascotParams(untrack(() => props.size ?? 84));
  const ratio = Math.min(window.devicePixelRatio || 1, 3);
  const reduced = motionReduced();
  const mood = createMemo(() => props.mood ?? "idle");
  const lookX = createMemo(() => props.look?.[0] ?? 0);
  const lookY = createMemo(() => props.look?.[1] ?? 0);
  const state = makeMascotState(untrack(mood), Math.random);

  const canvas = (
    <canvas
      class={props.class ? `mascot ${props.class}` : "mascot"}
      aria-hidden="true"
      width={Math.round(params.size * ratio)}
      height={Math.round(params.size * ratio)}
      style={{ width: `${params.size}px`, height: `${params.size}px` }}
    />
  ) as HTMLCanvasElement;
  const context = canvas.getContext("2d");
  let cells: Uint8Array | undefined;

  const draw = () => {
    const pose = mascotPose(state, [lookX(), lookY()], reduced);
    cells = renderCells(params, pose, cells);
    if (context) paint(context, params, cells, ratio);
  };

  if (reduced) {
    // A still picture: the mood as given, no blinks, the clock frozen.
    createEffect(
      on([mood, lookX, lookY], ([current]) => {
        state.mood = current;
        draw();
      }),
    );
  } else {
    let frame = 0;
    let lastDrawn: number | undefined;
    const tick = (now: number) => {
      frame = requestAnimationFrame(tick);
      if (lastDrawn !== undefined && now - lastDrawn < MASCOT_FRAME_MS) return;
      const dt = lastDrawn === undefined ? 0 : (now - lastDrawn) / 1000;
      lastDrawn = now;
      advanceMascot(state, dt, mood(), Math.random);
      draw();
    };
    const start = () => {
      if (frame || importRunning() || document.visibilityState === "hidden")
        return;
      lastDrawn = undefined; // resume without a jump
      frame = requestAnimationFrame(tick);
    };
    const stop = () => {
      cancelAnimationFrame(frame);
      frame = 0;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") stop();
      else start();
    };
    onMount(() => {
      advanceMascot(state, 0, mood(), Math.random);
      draw();
      lastDrawn = performance.now();
      if (!importRunning() && document.visibilityState !== "hidden") {
        frame = requestAnimationFrame(tick);
      }
      document.addEventListener("visibilitychange", onVisibility);
    });
    createEffect(
      on(importRunning, (held) => (held ? stop() : start()), { defer: true }),
    );
    createEffect(
      on(
        [mood, lookX, lookY],
        ([current]) => {
          if (!importRunning()) return;
          state.mood = current;
          draw();
        },
        { defer: true },
      ),
    );
    onCleanup(() => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    });
  }
  return canvas;
}
