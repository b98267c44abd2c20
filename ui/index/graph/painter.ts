// The page's side of the paint worker: at most one picture on its way, the newest ask
// waiting behind it, and the last picture kept until the next one replaces it.
import type { ShapeGraph, ShapeStyles, View } from "./shapes";

export type PaintAsk =
  | { kind: "graph"; graph: ShapeGraph }
  | { kind: "styles"; styles: ShapeStyles }
  | {
      kind: "paint";
      serial: number;
      xy: Float32Array;
      view: View;
      ratio: number;
      /** Canvas pixels. */
      width: number;
      height: number;
      /** The node under the pointer, left out for the page to draw over; -1 for none. */
      held: number;
      /** A picture of things in motion: it may be painted cheaper, as it is soon replaced. */
      moving: boolean;
    };

/** A picture, or none where the worker has no canvas to paint on. */
export type Painted = {
  bitmap: ImageBitmap | null;
  /** The ask's positions, handed back to be filled again for the next ask. */
  xy: Float32Array;
  view: View;
  ratio: number;
  serial: number;
  /** The node the picture leaves out, or -1. */
  held: number;
};

export type Painter = {
  setGraph(graph: ShapeGraph): void;
  setStyles(styles: ShapeStyles): void;
  /** Sends the ask unless one is on its way. */
  paint(ask: Omit<PaintAsk & { kind: "paint" }, "kind" | "serial">): void;
  /** A buffer for the positions of the next ask: the last ask's, once it is back. */
  positions(length: number): Float32Array;
  busy(): boolean;
  /** The last picture that came back. */
  shown(): Painted | null;
  dispose(): void;
};

/** Null where a worker cannot paint (no workers or no canvas of their own); `onFailed` hears
 *  when it turns out that one cannot, after which the painter does nothing. */
export function makePainter(
  onPainted: () => void,
  onFailed: () => void,
): Painter | null {
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined")
    return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL("./paintWorker.ts", import.meta.url), {
      type: "module",
    });
  } catch {
    return null;
  }
  let serial = 0;
  let out = false;
  let last: Painted | null = null;
  // The positions go to the worker and back, rather than a new buffer for every picture.
  let spare: Float32Array | null = null;
  worker.onmessage = (event: MessageEvent<Painted>) => {
    out = false;
    spare = event.data.xy;
    if (!event.data.bitmap) {
      onFailed();
      return;
    }
    // The pixels of the picture it replaces go at once.
    last?.bitmap?.close();
    last = event.data;
    onPainted();
  };
  worker.onerror = (event) => {
    console.error(event.message);
    onFailed();
  };
  const post = (ask: PaintAsk, transfer: Transferable[] = []) =>
    worker.postMessage(ask, transfer);
  return {
    setGraph: (graph) => post({ kind: "graph", graph }),
    setStyles: (styles) => post({ kind: "styles", styles }),
    paint(ask) {
      if (out) return;
      out = true;
      serial += 1;
      post({ kind: "paint", serial, ...ask }, [ask.xy.buffer]);
    },
    positions(length) {
      const buffer =
        spare?.length === length ? spare : new Float32Array(length);
      spare = null;
      return buffer;
    },
    busy: () => out,
    shown: () => last,
    dispose() {
      worker.terminate();
      last?.bitmap?.close();
      last = null;
      spare = null;
    },
  };
}
