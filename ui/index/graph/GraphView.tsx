import {
  createEffect,
  createMemo,
  createSignal,
  For,
  on,
  onCleanup,
  onMount,
  Show,
  type JSX,
} from "solid-js";
import {
  ipcCommands,
  type GraphData,
  type NodeDetail,
  type Session,
} from "../../ipc";
import { currentRoute, errorText } from "../../store";
import { HOME_CRUMB, Icon, TopBar } from "../../TopBar";
import { drawGraph, readPalette, type Canvas2D, type Palette } from "./draw";
import { GraphCard } from "./GraphCard";
import "./graph.css";
import { installGraphTestHook } from "./graphTestHook";
import {
  centreOn,
  forceStep,
  hitTest,
  MIN_TEMPERATURE,
  movedPastClick,
  passingIds,
  RECALL_CLASSES,
  seedLayout,
  subjectMap,
  subjectsOf,
  toWorld,
  zoomAt,
  type Layout,
  type LayoutNode,
  type View,
} from "./layout";

installGraphTestHook();

/** A route focus waits this long, so the screen shows before the view moves. */
export const FOCUS_DELAY_MS = 400;
const DRAG_HEAT = 0.3;
const MAX_PIXEL_RATIO = 2;

type Gesture = {
  node: LayoutNode | null;
  pressX: number;
  pressY: number;
  panX: number;
  panY: number;
  moved: boolean;
};

/** The knowledge graph: a force layout on a canvas, its filters and the selected idea's card. */
export function GraphView(): JSX.Element {
  const [graph, setGraph] = createSignal<GraphData | null>(null);
  const [loadError, setLoadError] = createSignal<string | null>(null);
  const [sessions, setSessions] = createSignal<Session[]>([]);
  const [recall, setRecall] = createSignal<ReadonlyMap<string, number>>(
    new Map(),
  );
  const [selected, setSelected] = createSignal<string | null>(null);
  const [detail, setDetail] = createSignal<{
    id: string;
    detail: NodeDetail;
  } | null>(null);
  const [highlight, setHighlight] = createSignal("");
  const [subject, setSubject] = createSignal("");

  // Loaded anew on every entry, so the view always shows the current graph.
  ipcCommands.graphGet().then(setGraph, (e: unknown) => {
    setLoadError(errorText(e));
  });
  ipcCommands.sessionsList().then(setSessions, (e: unknown) => {
    console.error(e);
  });
  ipcCommands.graphRecall().then(
    (rows) => setRecall(new Map(rows)),
    (e: unknown) => {
      console.error(e);
    },
  );

  let detailRequest = 0;
  createEffect(
    on(selected, (id) => {
      const request = ++detailRequest;
      if (id === null) return;
      ipcCommands.nodeDetail(id).then(
        (answer) => {
          if (request === detailRequest) setDetail({ id, detail: answer });
        },
        (e: unknown) => {
          console.error(e);
        },
      );
    }),
  );

  const layout = createMemo<Layout | null>(() => {
    const g = graph();
    return g ? seedLayout(g) : null;
  });
  const subjects = createMemo(() => subjectsOf(sessions()));
  const passing = createMemo(() =>
    passingIds(graph()?.nodes ?? [], {
      subject: subject(),
      highlight: highlight(),
      subjects: subjectMap(sessions()),
    }),
  );
  const selectedNode = createMemo(() => {
    const id = selected();
    return id === null ? undefined : layout()?.byId.get(id);
  });

  let area!: HTMLDivElement;
  let canvas!: HTMLCanvasElement;
  let ctx: Canvas2D | null = null;
  let palette: Palette = { line: "", fg: "", muted: "" };
  const view: View = { panX: 0, panY: 0, k: 1, width: 0, height: 0 };
  let ratio = 1;
  let hovered: string | null = null;
  let gesture: Gesture | null = null;
  let frame = 0;
  let looping = false;

  const draw = () => {
    const current = layout();
    if (!ctx || !current) return;
    drawGraph(ctx, {
      layout: current,
      view,
      ratio,
      palette,
      recall: recall(),
      passing: passing(),
      selected: selected(),
      hovered,
    });
  };

  // aria-busy: the picture is still moving.
  const setLooping = (on: boolean) => {
    looping = on;
    canvas.setAttribute("aria-busy", String(on));
  };

  const tick = () => {
    frame = 0;
    const current = layout();
    if (!current) {
      setLooping(false);
      return;
    }
    forceStep(current, gesture?.moved ? gesture.node : null);
    draw();
    if (current.temperature > MIN_TEMPERATURE || gesture) {
      frame = requestAnimationFrame(tick);
    } else {
      setLooping(false);
    }
  };

  const startLoop = () => {
    if (looping) return;
    setLooping(true);
    if (frame) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(tick);
  };

  const reheat = (heat: number) => {
    const current = layout();
    if (!current) return;
    current.temperature = Math.max(current.temperature, heat);
    startLoop();
  };

  /** Draws once on the next frame, unless the loop draws anyway. */
  const requestDraw = () => {
    if (looping || frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  };

  const focusNode = (id: string) => {
    const n = layout()?.byId.get(id);
    if (!n) return;
    setSelected(id);
    Object.assign(view, centreOn(n, view.k));
    requestDraw();
  };

  const fitCanvas = () => {
    const box = area.getBoundingClientRect();
    ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
    view.width = box.width;
    view.height = box.height;
    canvas.width = Math.round(box.width * ratio);
    canvas.height = Math.round(box.height * ratio);
    canvas.style.width = `${box.width}px`;
    canvas.style.height = `${box.height}px`;
    draw();
  };

  // A new graph settles from its seed.
  createEffect(
    on(layout, (current) => {
      if (current) startLoop();
    }),
  );
  // Filters, colours and the selection change only the picture.
  createEffect(
    on([passing, recall, selected], () => requestDraw(), { defer: true }),
  );

  createEffect(() => {
    const route = currentRoute();
    const focus = route.name === "graph" ? route.focus : undefined;
    const current = layout();
    if (!focus || !current?.byId.has(focus)) return;
    const timer = setTimeout(() => focusNode(focus), FOCUS_DELAY_MS);
    onCleanup(() => clearTimeout(timer));
  });

  const pointerAt = (e: { clientX: number; clientY: number }) => {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };

  const onPointerDown = (e: PointerEvent) => {
    const current = layout();
    if (!current || e.button !== 0) return;
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch {
      // A pointer the page never saw cannot be captured; the gesture works without.
    }
    const at = pointerAt(e);
    gesture = {
      node: hitTest(current.nodes, toWorld(view, at.x, at.y), view.k),
      pressX: e.clientX,
      pressY: e.clientY,
      panX: view.panX,
      panY: view.panY,
      moved: false,
    };
  };

  const onPointerMove = (e: PointerEvent) => {
    const current = layout();
    if (!current) return;
    if (gesture) {
      const dx = e.clientX - gesture.pressX;
      const dy = e.clientY - gesture.pressY;
      if (!gesture.moved && movedPastClick(dx, dy)) gesture.moved = true;
      if (!gesture.moved) return;
      if (gesture.node) {
        const at = pointerAt(e);
        const world = toWorld(view, at.x, at.y);
        gesture.node.x = world.x;
        gesture.node.y = world.y;
        reheat(DRAG_HEAT);
      } else {
        view.panX = gesture.panX + dx;
        view.panY = gesture.panY + dy;
        requestDraw();
      }
      return;
    }
    const at = pointerAt(e);
    const hit = hitTest(current.nodes, toWorld(view, at.x, at.y), view.k);
    const id = hit?.node.id ?? null;
    if (id !== hovered) {
      hovered = id;
      canvas.style.cursor = id === null ? "grab" : "pointer";
      requestDraw();
    }
  };

  const onPointerUp = () => {
    if (!gesture) return;
    const ended = gesture;
    gesture = null;
    if (!ended.moved) setSelected(ended.node?.node.id ?? null);
    requestDraw();
  };

  const onPointerCancel = () => {
    gesture = null;
    requestDraw();
  };

  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const at = pointerAt(e);
    Object.assign(
      view,
      zoomAt(view, e.deltaY, at.x - view.width / 2, at.y - view.height / 2),
    );
    requestDraw();
  };

  onMount(() => {
    ctx = canvas.getContext("2d");
    palette = readPalette(canvas);
    // The page must not scroll under the wheel, so the listener cannot be passive.
    canvas.addEventListener("wheel", onWheel, { passive: false });
    fitCanvas();
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => fitCanvas());
      observer.observe(area);
      onCleanup(() => observer.disconnect());
    }
  });
  onCleanup(() => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    looping = false;
    canvas.removeEventListener("wheel", onWheel);
  });

  const hasNodes = () => (graph()?.nodes.length ?? 0) > 0;
  const isEmpty = () => graph() !== null && !hasNodes();

  return (
    <div class="screen graph-screen">
      <TopBar crumbs={[HOME_CRUMB, { label: "Grafo de conhecimento" }]} />
      <div class="graph-subbar">
        <label class="graph-search">
          <Icon name="search" size={14} />
          <input
            type="search"
            placeholder="Destacar no grafo"
            value={highlight()}
            onInput={(e) => setHighlight(e.currentTarget.value)}
          />
        </label>
        <Show when={subjects().length > 0}>
          <label class="graph-subject">
            <span>Matéria</span>
            <select
              value={subject()}
              onChange={(e) => setSubject(e.currentTarget.value)}
            >
              <option value="">Todas as matérias</option>
              <For each={subjects()}>
                {(s) => (
                  <option value={s} title={s}>
                    {s}
                  </option>
                )}
              </For>
            </select>
          </label>
        </Show>
        <span class="graph-count">
          {graph()?.nodes.length ?? 0} ideias · {graph()?.edges.length ?? 0}{" "}
          ligações
        </span>
      </div>
      <div class="graph-area" ref={area}>
        <canvas
          class="graph-canvas"
          ref={canvas}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerCancel}
          onPointerLeave={() => {
            if (gesture || hovered === null) return;
            hovered = null;
            requestDraw();
          }}
        />
        <Show when={hasNodes()}>
          <div class="graph-legend" role="group" aria-label="Legenda">
            <For each={RECALL_CLASSES}>
              {(c) => (
                <span class="graph-legend-item">
                  <span class="graph-dot" style={{ background: c.colour }} />
                  {c.label}
                </span>
              )}
            </For>
          </div>
        </Show>
        <Show when={isEmpty()}>
          <div class="graph-empty">
            <h2>Ainda vazio</h2>
            <p>
              Cada coisa que você aprende numa sessão vira uma proposição aqui,
              ligada às suas premissas.
            </p>
          </div>
        </Show>
        <Show when={loadError()}>
          {(message) => (
            <p class="graph-error" role="alert">
              {message()}
            </p>
          )}
        </Show>
        <Show when={selectedNode()}>
          {(n) => (
            <GraphCard
              node={n().node}
              graph={graph()!}
              detail={
                detail()?.id === n().node.id ? detail()!.detail : undefined
              }
              onClose={() => setSelected(null)}
              onFocus={focusNode}
            />
          )}
        </Show>
      </div>
    </div>
  );
}
