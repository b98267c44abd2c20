// Where the layout steps: on the page's thread for a small graph, in a worker once one step
// costs more than a few milliseconds there. The worker steps on its own until the layout
// holds still, so a large graph settles at the speed of its steps, not of the page's frames.
import { forceStep, type Layout, type LayoutNode } from "./force";

export type WorkerAsk =
  | {
      kind: "start";
      /** x, y of each node in turn. */
      positions: Float32Array;
      /** The two node indices of each link in turn. */
      links: Int32Array;
      temperature: number;
      cooling: number;
    }
  /** Steps on (from still, or with a new drag or heat); `dragged` -1 when none. */
  | {
      kind: "run";
      /** Counts the runs asked for, so a "still" answer to an older one is not taken for
       *  the end of this one. */
      run: number;
      dragged: number;
      x: number;
      y: number;
      heat: number;
    }
  /** The page has taken the last positions: the next may come, in the buffer handed back. */
  | { kind: "taken"; positions: Float32Array };

export type StepAnswer = {
  positions: Float32Array;
  temperature: number;
  longest: number;
  /** The run these positions belong to. */
  run: number;
  /** The worker has stopped: these are the positions the layout holds still at. */
  still: boolean;
};

/** A step that takes longer than this on the page's thread would shorten every frame. */
const WORKER_AFTER_MS = 4;
// Graphs smaller than this step in well under a millisecond: never worth a thread. From the
// larger size on, one step costs tens of milliseconds anywhere: not one is tried here.
const WORKER_FROM_NODES = 500;
const WORKER_AT_ONCE_FROM_NODES = 3000;

export type LayoutRunner = {
  /** On the page: runs one step, and `done` gets its longest move. With a worker: lets it
   *  know the drag and the heat, and `done` gets the longest move of each step whose
   *  positions reach the layout. */
  step(
    dragged: LayoutNode | null,
    heat: number,
    done: (longest: number) => void,
  ): void;
  /** The worker is stepping: positions are still to come. */
  pending(): boolean;
  /** Puts the worker's newest positions into the layout; false when none have come. Only
   *  needed with `hold`: otherwise they go in as they come. */
  take(): boolean;
  dispose(): void;
};

/** With `hold`, the worker's positions wait for `take`, and `hold` hears that they came. */
export function makeLayoutRunner(
  layout: Layout,
  hold?: () => void,
): LayoutRunner {
  let worker: Worker | null = null;
  let running = false;
  let waiting: ((longest: number) => void) | null = null;
  let heldNode: LayoutNode | null = null;
  let sent = { dragged: -1, x: 0, y: 0 };
  let runs = 0;
  let held: StepAnswer | null = null;

  const take = () => {
    const answer = held;
    if (!answer) return false;
    held = null;
    const nodes = layout.nodes;
    const xy = answer.positions;
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i]!;
      // The node under the pointer stays where the pointer is, not where the step began.
      if (n === heldNode) continue;
      n.x = xy[2 * i]!;
      n.y = xy[2 * i + 1]!;
    }
    layout.temperature = answer.temperature;
    if (answer.still && answer.run === runs) running = false;
    worker?.postMessage({ kind: "taken", positions: xy } satisfies WorkerAsk, [
      xy.buffer,
    ]);
    waiting?.(answer.longest);
    return true;
  };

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
    const positions = new Float32Array(layout.nodes.length * 2);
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
      cooling: layout.cooling,
    };
    worker.postMessage(start, [positions.buffer, links.buffer]);
    worker.onmessage = (event: MessageEvent<StepAnswer>) => {
      held = event.data;
      if (hold) hold();
      else take();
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
        waiting = done;
        heldNode = dragged;
        const ask = {
          dragged: dragged ? layout.nodes.indexOf(dragged) : -1,
          x: dragged?.x ?? 0,
          y: dragged?.y ?? 0,
        };
        const same =
          ask.dragged === sent.dragged && ask.x === sent.x && ask.y === sent.y;
        if (running && same && heat <= 0) return;
        sent = ask;
        running = true;
        runs += 1;
        worker.postMessage({
          kind: "run",
          run: runs,
          ...ask,
          heat,
        } satisfies WorkerAsk);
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
    pending: () => running || held !== null,
    take,
    dispose() {
      worker?.terminate();
      worker = null;
      running = false;
      waiting = null;
      held = null;
    },
  };
}
