// The layout of a large graph, stepped here so the page's thread only draws. The page sends
// the positions once; from each "run" on, the worker steps until the layout holds still and
// hands over the newest positions whenever the page has taken the last ones.
import {
  forceStep,
  MIN_TEMPERATURE,
  SETTLED_MOVE,
  type Layout,
  type LayoutNode,
} from "./force";
import type { StepAnswer, WorkerAsk } from "./layoutRunner";

let layout: Layout | null = null;
let dragged: LayoutNode | null = null;
let longest = Infinity;
let stepping: ReturnType<typeof setTimeout> | null = null;
let run = 0;
// The page holds the last positions sent until it says it has taken them; meanwhile the
// steps go on and only the newest are sent.
let taken = true;
let unsent = false;
// The buffer of the positions the page took last, filled again for the next.
let spare: Float32Array | null = null;

function send() {
  if (!layout) return;
  const nodes = layout.nodes;
  const positions =
    spare?.length === nodes.length * 2
      ? spare
      : new Float32Array(nodes.length * 2);
  spare = null;
  for (let i = 0; i < nodes.length; i++) {
    positions[2 * i] = nodes[i]!.x;
    positions[2 * i + 1] = nodes[i]!.y;
  }
  const answer: StepAnswer = {
    positions,
    temperature: layout.temperature,
    longest,
    run,
    still: stepping === null,
  };
  taken = false;
  unsent = false;
  // The options form is the same call on a window and in a worker, so the page's types fit.
  self.postMessage(answer, { transfer: [positions.buffer] });
}

function step() {
  stepping = null;
  if (!layout) return;
  longest = forceStep(layout, dragged);
  const warm = layout.temperature > MIN_TEMPERATURE && longest >= SETTLED_MOVE;
  // A timer between steps lets the page's next drag or heat in.
  if (warm || dragged) stepping = setTimeout(step, 0);
  unsent = true;
  if (taken) send();
}

self.onmessage = (event: MessageEvent<WorkerAsk>) => {
  const ask = event.data;
  if (ask.kind === "start") {
    const nodes: LayoutNode[] = [];
    for (let i = 0; i < ask.positions.length / 2; i++)
      nodes.push({
        node: {
          id: "",
          label: "",
          statement: "",
          session_id: null,
          created_at: 0,
        },
        x: ask.positions[2 * i]!,
        y: ask.positions[2 * i + 1]!,
        vx: 0,
        vy: 0,
        degree: 0,
      });
    const links: [LayoutNode, LayoutNode][] = [];
    for (let i = 0; i < ask.links.length; i += 2)
      links.push([nodes[ask.links[i]!]!, nodes[ask.links[i + 1]!]!]);
    layout = {
      nodes,
      links,
      byId: new Map(),
      temperature: ask.temperature,
      cooling: ask.cooling,
    };
    return;
  }
  if (ask.kind === "taken") {
    taken = true;
    spare = ask.positions;
    if (unsent) send();
    return;
  }
  if (!layout) return;
  run = ask.run;
  layout.temperature = Math.max(layout.temperature, ask.heat);
  dragged = ask.dragged >= 0 ? (layout.nodes[ask.dragged] ?? null) : null;
  if (dragged) {
    dragged.x = ask.x;
    dragged.y = ask.y;
    dragged.vx = 0;
    dragged.vy = 0;
  }
  if (!stepping) stepping = setTimeout(step, 0);
};
