// Where the layout steps: on the page's thread for a small graph, in a worker once one step
// costs more than a few milliseconds there.
import { forceStep, type Layout, type LayoutNode } from "./force";

export type WorkerAsk =
  | {
      kind: "start";
      /** x, y of each node in turn. */
      positions: Float64Array;
      /** The two node indices of each link in turn. */
      links: Int32Array;
      temperature: number;
    }
  | { kind: "step"; dragged: number; x: number; y: number; heat: number };

export type StepAnswer = {
  positions: Float64Array;
  temperature: number;
  longest: number;
};

/** A step that takes longer than this on the page's thread would shorten every frame. */
const WORKER_AFTER_MS = 4;
// Graphs smaller than this step in well under a millisecond: never worth a thread. From the
// larger size on, one step costs tens of milliseconds anywhere: not one is tried here.
const WORKER_FROM_NODES = 500;
const WORKER_AT_ONCE_FROM_NODES = 3000;

export type LayoutRunner = {
  /** Runs (or asks for) one step; `done` gets the longest move once the layout holds it. */
  step(
    dragged: LayoutNode | null,
    heat: number,
    done: (longest: number) => void,
  ): void;
  /** A step is on its way from the worker. */
  pending(): boolean;
  dispose(): void;
};

export function makeLayoutRunner(layout: Layout): LayoutRunner {
  let worker: Worker | null = null;
  let waiting: ((longest: number) => void) | null = null;
  let heldNode: LayoutNode | null = null;

  const startWorker = (): boolean => {
    if (typeof Worker === "undefined") return false;
    try {
      worker = new Worker(new URL("./layoutWorker.ts", import.meta.url), {
        type: "module",
      });
    } catch {
      return false;
    }
    const index = new Map(layout.nodes.map((n, i) => [n, i]));
    const positions = new Float64Array(layout.nodes.length * 2);
    for (const [i, n] of layout.nodes.entries()) {
      positions[2 * i] = n.x;
      positions[2 * i + 1] = n.y;
    }
    const links = new Int32Array(layout.links.length * 2);
    for (const [i, [a, b]] of layout.links.entries()) {
      links[2 * i] = index.get(a)!;
      links[2 * i + 1] = index.get(b)!;
    }
    const start: WorkerAsk = {
      kind: "start",
      positions,
      links,
      temperature: layout.temperature,
    };
    worker.postMessage(start, [positions.buffer, links.buffer]);
    worker.onmessage = (event: MessageEvent<StepAnswer>) => {
      const answer = event.data;
      for (const [i, n] of layout.nodes.entries()) {
        // The node under the pointer stays where the pointer is, not where the step began.
        if (n === heldNode) continue;
        n.x = answer.positions[2 * i]!;
        n.y = answer.positions[2 * i + 1]!;
      }
      layout.temperature = answer.temperature;
      const done = waiting;
      waiting = null;
      done?.(answer.longest);
    };
    worker.onerror = (event) => {
      console.error(event.message);
    };
    return true;
  };

  if (layout.nodes.length >= WORKER_AT_ONCE_FROM_NODES) startWorker();

  return {
    step(dragged, heat, done) {
      if (worker) {
        if (waiting) return;
        waiting = done;
        heldNode = dragged;
        const ask: WorkerAsk = {
          kind: "step",
          dragged: dragged ? layout.nodes.indexOf(dragged) : -1,
          x: dragged?.x ?? 0,
          y: dragged?.y ?? 0,
          heat,
        };
        worker.postMessage(ask);
        return;
      }
      layout.temperature = Math.max(layout.temperature, heat);
      const started = performance.now();
      const longest = forceStep(layout, dragged);
      if (
        performance.now() - started > WORKER_AFTER_MS &&
        layout.nodes.length >= WORKER_FROM_NODES
      )
        startWorker();
      done(longest);
    },
    pending: () => waiting !== null,
    dispose() {
      worker?.terminate();
      worker = null;
      waiting = null;
    },
  };
}
