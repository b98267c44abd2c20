// The layout of a large graph, stepped here so the page's thread only draws. The page sends
// the positions once, then asks for one step at a time; each answer carries the new positions.
import { forceStep, type Layout, type LayoutNode } from "./force";
import type { StepAnswer, WorkerAsk } from "./layoutRunner";

let layout: Layout | null = null;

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
    layout = { nodes, links, byId: new Map(), temperature: ask.temperature };
    return;
  }
  if (!layout) return;
  layout.temperature = Math.max(layout.temperature, ask.heat);
  let dragged: LayoutNode | null = null;
  if (ask.dragged >= 0) {
    dragged = layout.nodes[ask.dragged] ?? null;
    if (dragged) {
      dragged.x = ask.x;
      dragged.y = ask.y;
      dragged.vx = 0;
      dragged.vy = 0;
    }
  }
  const longest = forceStep(layout, dragged);
  const positions = new Float64Array(layout.nodes.length * 2);
  for (const [i, n] of layout.nodes.entries()) {
    positions[2 * i] = n.x;
    positions[2 * i + 1] = n.y;
  }
  const answer: StepAnswer = {
    positions,
    temperature: layout.temperature,
    longest,
  };
  // The options form is the same call on a window and in a worker, so the page's types fit.
  self.postMessage(answer, { transfer: [positions.buffer] });
};
