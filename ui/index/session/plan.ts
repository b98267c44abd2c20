// The lesson map's view of a plan. Plans come from the tutor unchecked, so the map reads them
// only through cleanPlan; everything else reads the plan as stored.
import type { Json } from "../../ipc";
import type { LessonPlan, LessonStep, StepStatus } from "../../TopBar";

export const NODE_WIDTH = 132;
export const GAP_X = 14;
export const PITCH_X = NODE_WIDTH + GAP_X;
export const GAP_Y = 34;
export const LINE_HEIGHT = 13;
export const LINE_CHARS = 18;
export const PANEL_NODE_HEIGHT = 40;
export const MODAL_NODE_HEIGHT = 66;
export const PANEL_LINES = 2;
export const MODAL_LINES = 4;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 1.3;

export const STEP_STATUS_LABELS: Readonly<Record<StepStatus, string>> = {
  known: "já sabe",
  todo: "a fazer",
  current: "agora",
  done: "aprendido",
};
export const LEGEND_ORDER: readonly StepStatus[] = [
  "known",
  "current",
  "done",
  "todo",
];

/** A step as the map draws it: text id and label, a list of text ids; status as written. */
export type MapStep = Omit<LessonStep, "status"> & { status: string };
export type MapPlan = { nodes: MapStep[] };

/**
 * The steps the map can draw: those whose id and label are text, with their deps kept only as
 * text ids (a deps that is not a list counts as none). Later steps with an id already seen are
 * dropped, since the layout keys boxes by id.
 */
export function cleanPlan(plan: Json | LessonPlan | null | undefined): MapPlan {
  const nodes = (plan as { nodes?: unknown } | null | undefined)?.nodes;
  if (!Array.isArray(nodes)) return { nodes: [] };
  const seen = new Set<string>();
  const steps: MapStep[] = [];
  for (const entry of nodes as unknown[]) {
    if (typeof entry !== "object" || entry === null) continue;
    const step = entry as Record<string, unknown>;
    if (typeof step.id !== "string" || typeof step.label !== "string") continue;
    if (seen.has(step.id)) continue;
    seen.add(step.id);
    const deps = Array.isArray(step.deps)
      ? step.deps.filter((dep): dep is string => typeof dep === "string")
      : [];
    steps.push({
      id: step.id,
      label: step.label,
      status: typeof step.status === "string" ? step.status : "",
      deps,
    });
  }
  return { nodes: steps };
}

export type PlanEdge = {
  from: { x: number; y: number };
  to: { x: number; y: number };
  key: string;
};
export type PlanLayout = {
  pos: Map<string, { x: number; y: number }>;
  edges: PlanEdge[];
  width: number;
  height: number;
  nh: number;
};

/** Layers by depth, each centred; a dependency back onto the walk counts as depth 0. */
export function layoutPlan(plan: MapPlan, nh: number): PlanLayout {
  const byId = new Map(plan.nodes.map((step) => [step.id, step]));
  const depth = new Map<string, number>();
  const walking = new Set<string>();
  const depthOf = (id: string): number => {
    const known = depth.get(id);
    if (known !== undefined) return known;
    if (walking.has(id)) return 0;
    walking.add(id);
    let d = 0;
    for (const dep of byId.get(id)!.deps)
      if (byId.has(dep)) d = Math.max(d, 1 + depthOf(dep));
    walking.delete(id);
    depth.set(id, d);
    return d;
  };
  const layers: MapStep[][] = [];
  for (const step of plan.nodes) {
    const d = depthOf(step.id);
    while (layers.length <= d) layers.push([]);
  }
  for (const step of plan.nodes) layers[depth.get(step.id)!]!.push(step);

  const rowWidth = (n: number) => n * NODE_WIDTH + (n - 1) * GAP_X;
  const widest = Math.max(1, ...layers.map((layer) => layer.length));
  const width = rowWidth(widest);
  const pos = new Map<string, { x: number; y: number }>();
  layers.forEach((layer, d) => {
    const start = (width - (layer.length > 0 ? rowWidth(layer.length) : 0)) / 2;
    layer.forEach((step, k) =>
      pos.set(step.id, { x: start + k * PITCH_X, y: d * (nh + GAP_Y) }),
    );
  });
  const edges: PlanEdge[] = [];
  for (const step of plan.nodes)
    for (const dep of step.deps) {
      const from = pos.get(dep);
      if (from)
        edges.push({ from, to: pos.get(step.id)!, key: `${dep}>${step.id}` });
    }
  const height = layers.length * (nh + GAP_Y) - GAP_Y;
  return { pos, edges, width, height, nh };
}

/** At most `lines` lines of 18 characters; the last allowed line is cut with "…". */
export function wrapLabel(label: string, lines: number): string[] {
  const words = label.split(/\s+/).filter((word) => word !== "");
  const out: string[] = [];
  for (const word of words) {
    const last = out[out.length - 1];
    if (last !== undefined && last.length + 1 + word.length <= LINE_CHARS)
      out[out.length - 1] = `${last} ${word}`;
    else out.push(word);
  }
  if (out.length <= lines) return out;
  const kept = out.slice(0, lines - 1);
  kept.push(`${out[lines - 1]!.slice(0, LINE_CHARS - 1)}…`);
  return kept;
}

export function planProgressPercent(plan: MapPlan): number {
  if (plan.nodes.length === 0) return 0;
  const learned = plan.nodes.filter(
    (step) => step.status === "done" || step.status === "known",
  ).length;
  return Math.round((100 * learned) / plan.nodes.length);
}

export type View = { x: number; y: number; k: number };
export const HOME_VIEW: View = { x: 0, y: 0, k: 1 };

/** Zoom by f about (cx, cy) of the view box, keeping that point where it is. */
export function zoomAbout(view: View, f: number, cx: number, cy: number): View {
  const k = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, view.k * f));
  const a = k / view.k;
  return { x: cx - (cx - view.x) * a, y: cy - (cy - view.y) * a, k };
}

export function wheelFactor(deltaY: number, ctrl: boolean): number {
  return Math.exp(-deltaY * (ctrl ? 0.01 : 0.0018));
}
