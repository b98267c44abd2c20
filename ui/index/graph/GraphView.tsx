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
import { appLoaded, currentRoute, errorText, graphData } from "../../store";
import { HOME_CRUMB, TopBar } from "../../TopBar";
import { Icon } from "../../controls";
import {
  drawGraph,
  drawMarks,
  drawShapes,
  beginFrame,
  LABELS_ABOVE_ZOOM,
  positionsOf,
  readPalette,
  shapeGraphOf,
  shapeStylesOf,
  toView,
  type Palette,
  type Scene,
} from "./draw";
import { makeEasing } from "./easing";
import { GraphCard } from "./GraphCard";
import "./graph.css";
import { installGraphTestHook } from "./graphTestHook";
import { makeLayoutRunner, type LayoutRunner } from "./layoutRunner";
import { makePainter, type Painter } from "./painter";
import { MOVING_LINK_BUDGET, paintShapes, type ShapeStyles } from "./shapes";
import {
  centreOn,
  hitTest,
  MIN_TEMPERATURE,
  movedPastClick,
  passingIds,
  RECALL_CLASSES,
  seedLayout,
  SETTLED_MOVE,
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
// From this size on (where the layout steps in a worker too) the links and discs are painted
// in a worker of their own: tens of milliseconds a picture that the page's thread keeps.
const PAINT_WORKER_FROM_NODES = 3000;
// While the picture moves (the layout, or a pan under the pointer) the worker paints at half
// the canvas's resolution, a quarter of the pixels and half the length of every link; the page
// draws the labels sharp over it, and the still picture is painted whole.
const MOVING_RESOLUTION = 0.5;

/** Where the ideas of the last visit were left: the next visit of the same graph starts there. */
let lastPlaces: { ids: string[]; xy: Float64Array } | null = null;

function keepPlaces(layout: Layout) {
  const xy = new Float64Array(layout.nodes.length * 2);
  for (const [i, n] of layout.nodes.entries()) {
    xy[2 * i] = n.x;
    xy[2 * i + 1] = n.y;
  }
  lastPlaces = { ids: layout.nodes.map((n) => n.node.id), xy };
}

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

  // The store reloads the graph after everything that changes it; once it has, a visit
  // takes that answer rather than fetching the whole graph again.
  if (appLoaded()) {
    setGraph(graphData());
  } else {
    ipcCommands.graphGet().then(setGraph, (e: unknown) => {
      setLoadError(errorText(e));
    });
  }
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
    if (!g) return null;
    const seeded = seedLayout(g);
    // The same ideas as on the last visit start where they settled then, and hold still.
    if (
      lastPlaces &&
      lastPlaces.ids.length === g.nodes.length &&
      g.nodes.every((n, i) => n.id === lastPlaces!.ids[i])
    ) {
      for (const [i, n] of seeded.nodes.entries()) {
        n.x = lastPlaces.xy[2 * i]!;
        n.y = lastPlaces.xy[2 * i + 1]!;
      }
      seeded.temperature = MIN_TEMPERATURE;
    }
    return seeded;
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
  let ctx: CanvasRenderingContext2D | null = null;
  let palette: Palette = { line: "", fg: "", muted: "" };
  const view: View = { panX: 0, panY: 0, k: 1, width: 0, height: 0 };
  let ratio = 1;
  let hovered: string | null = null;
  let gesture: Gesture | null = null;
  let pointer: { x: number; y: number } | null = null;
  let frame = 0;
  let looping = false;
  let runner: LayoutRunner | null = null;
  // What the steps left for the frames: the longest move of the last one, whether the
  // picture is behind the positions, and heat still to hand to the next step.
  let longest = Infinity;
  let moved = false;
  let heat = 0;
  /** Counts the steps whose positions reached the layout. */
  let positions = 0;

  // The links and discs of a picture that holds still, drawn once: pointer moves over it
  // redraw only the outlines and labels.
  let layer: HTMLCanvasElement | null = null;
  let layerKey = "";
  let layerReady = false;
  let lastShapes: readonly unknown[] = [];

  // With a paint worker: the page lays its last picture down and draws outlines and labels
  // over it. The layout's positions wait until the worker is free to paint them, so the
  // labels stand where the discs are.
  let painter: Painter | null = null;
  let painted = false;
  let drawWanted = false;
  let lastPaint: readonly unknown[] = [];
  let lastStyles: readonly unknown[] = [];
  let styles: ShapeStyles | null = null;
  // The worker's positions reach the pictures eased, and `eased` counts the places shown.
  const easing = makeEasing();
  let eased = 0;
  // The positions the page draws the dragged idea from, every frame: one buffer, not one a frame.
  let scratch = new Float64Array(0);
  const scratchOf = (current: Layout) => {
    if (scratch.length !== current.nodes.length * 2)
      scratch = new Float64Array(current.nodes.length * 2);
    return scratch;
  };

  const sceneNow = (current: Layout): Scene => ({
    layout: current,
    view,
    ratio,
    palette,
    recall: recall(),
    passing: passing(),
    selected: selected(),
    hovered,
    pointer,
  });

  /** The node under the pointer's drag: the page draws it over the worker's picture. */
  const heldIndex = (current: Layout) =>
    gesture?.moved && gesture.node ? current.nodes.indexOf(gesture.node) : -1;

  const stylesNow = (scene: Scene) => {
    const key = [
      scene.layout,
      scene.recall,
      scene.passing,
      scene.selected,
      palette,
    ];
    if (!styles || key.some((value, i) => value !== lastStyles[i])) {
      styles = shapeStylesOf(scene);
      lastStyles = key;
      painter?.setStyles(styles);
    }
    return styles;
  };

  /** Asks the worker for a picture of what is there now, unless it has one on its way. */
  const pump = () => {
    const current = layout();
    // Without the worker (it could not paint) the positions go in as they come.
    if (!painter) runner?.take();
    if (!painter || painter.busy() || !current) return;
    const now = performance.now();
    if (runner) easing.take(current, now, runner.take);
    if (easing.place(current, now, gesture?.moved ? gesture.node : null))
      eased += 1;
    const scene = sceneNow(current);
    stylesNow(scene);
    const held = heldIndex(current);
    const moving = looping || gesture !== null;
    const paintRatio = moving ? ratio * MOVING_RESOLUTION : ratio;
    const key = [
      current,
      paintRatio,
      positions,
      eased,
      view.panX,
      view.panY,
      view.k,
      view.width,
      view.height,
      canvas.width,
      canvas.height,
      styles,
      held,
      held >= 0 ? gesture?.node?.x : 0,
      held >= 0 ? gesture?.node?.y : 0,
    ];
    if (key.every((value, i) => value === lastPaint[i])) return;
    lastPaint = key;
    painter.paint({
      xy: positionsOf(current, new Float32Array(current.nodes.length * 2)),
      view: { ...view },
      ratio: paintRatio,
      width: Math.round(view.width * paintRatio),
      height: Math.round(view.height * paintRatio),
      held,
      moving,
    });
  };

  /** The worker's last picture, moved to the view as it is now, with what the page draws. */
  const compose = (
    current: Layout,
    scene: Scene,
    context: CanvasRenderingContext2D,
  ) => {
    const shown = painter?.shown();
    const bitmap = shown?.bitmap;
    if (!shown || !bitmap) {
      // Until the worker's first picture comes back: a moving one, drawn here as cheaply.
      drawGraph(context, scene, MOVING_LINK_BUDGET);
      pump();
      return;
    }
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    // A graph point lies at ratio * (x * k + width / 2 + panX) now, and lay at the same of
    // the picture's view in it.
    const b = shown.view;
    const scale = (ratio * view.k) / (shown.ratio * b.k);
    context.setTransform(
      scale,
      0,
      0,
      scale,
      ratio * (view.width / 2 + view.panX) -
        scale * shown.ratio * (b.width / 2 + b.panX),
      ratio * (view.height / 2 + view.panY) -
        scale * shown.ratio * (b.height / 2 + b.panY),
    );
    context.drawImage(bitmap, 0, 0);
    toView(context, scene);
    const held = heldIndex(current);
    const over = held >= 0 ? held : shown.held;
    if (over >= 0)
      paintShapes(context, {
        ...shapeGraphOf(current),
        styles: stylesNow(scene),
        xy: positionsOf(current, scratchOf(current)),
        view,
        node: over,
        only: true,
      });
    drawMarks(context, scene);
    pump();
  };

  const draw = () => {
    const current = layout();
    if (!ctx || !current) return;
    const scene = sceneNow(current);
    if (painter) {
      compose(current, scene, ctx);
      return;
    }
    const shapes = [
      current,
      positions,
      view.panX,
      view.panY,
      view.k,
      canvas.width,
      canvas.height,
      scene.recall,
      scene.passing,
      scene.selected,
    ];
    const same =
      shapes.length === lastShapes.length &&
      shapes.every((value, i) => value === lastShapes[i]);
    lastShapes = shapes;
    if (looping || !same) {
      // A moving picture changes everywhere: drawn straight, and the layer waits.
      layerReady = false;
      drawGraph(ctx, scene);
      return;
    }
    const key = String(positions);
    layer ??= document.createElement("canvas");
    if (!layerReady || layerKey !== key) {
      layer.width = canvas.width;
      layer.height = canvas.height;
      const layerCtx = layer.getContext("2d");
      if (!layerCtx) {
        drawGraph(ctx, scene);
        return;
      }
      beginFrame(layerCtx, scene);
      drawShapes(layerCtx, scene);
      layerKey = key;
      layerReady = true;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(layer, 0, 0);
    toView(ctx, scene);
    drawMarks(ctx, scene);
  };

  // aria-busy: the picture is still moving.
  const setLooping = (on: boolean) => {
    looping = on;
    canvas.setAttribute("aria-busy", String(on));
  };

  const stepped = (move: number) => {
    longest = move;
    moved = true;
    positions += 1;
    // The worker's last positions may come after the loop has stopped.
    if (!looping) requestDraw();
  };

  const tick = () => {
    frame = 0;
    const current = layout();
    if (!current || !runner) {
      setLooping(false);
      return;
    }
    const warm =
      current.temperature > MIN_TEMPERATURE && longest >= SETTLED_MOVE;
    if (warm || gesture || heat > 0) {
      // A worker steps on its own while this frame draws: it only hears of drag and heat.
      runner.step(gesture?.moved ? gesture.node : null, heat, stepped);
      heat = 0;
    }
    // With a paint worker a picture is due when one comes back, or when the dragged idea
    // has moved: it follows the pointer every frame.
    const due = painter
      ? painted || drawWanted || (moved && gesture !== null)
      : moved;
    if (due) {
      moved = false;
      painted = false;
      drawWanted = false;
      draw();
    } else if (painter) {
      moved = false;
      pump();
    }
    if (
      runner.pending() ||
      warm ||
      gesture ||
      painter?.busy() ||
      easing.moving()
    ) {
      frame = requestAnimationFrame(tick);
    } else {
      setLooping(false);
      // The still picture, now from the layer.
      draw();
    }
  };

  const startLoop = () => {
    if (looping) return;
    setLooping(true);
    if (frame) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(tick);
  };

  const reheat = (to: number) => {
    const current = layout();
    if (!current) return;
    current.temperature = Math.max(current.temperature, to);
    heat = Math.max(heat, to);
    longest = Infinity;
    startLoop();
  };

  /** Draws once on the next frame, unless the loop draws anyway. */
  const requestDraw = () => {
    // The loop draws a picture anyway; with a paint worker it does so for this ask too.
    if (looping) drawWanted = true;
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
      runner?.dispose();
      runner = null;
      painter?.dispose();
      painter = null;
      styles = null;
      lastPaint = [];
      lastStyles = [];
      if (!current) return;
      if (current.nodes.length >= PAINT_WORKER_FROM_NODES)
        painter = makePainter(
          () => {
            painted = true;
            if (!looping) requestDraw();
          },
          () => {
            // The page draws it all, as for a smaller graph.
            painter?.dispose();
            painter = null;
            requestDraw();
          },
        );
      painter?.setGraph(shapeGraphOf(current));
      // Positions wait for a free paint worker; they are taken as soon as it is.
      runner = makeLayoutRunner(current, painter ? pump : undefined);
      longest = Infinity;
      // The seed shows at once; the first step may take a while on a large graph.
      draw();
      startLoop();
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
        // The idea follows the pointer every frame, even while the worker's step is out.
        moved = true;
        reheat(DRAG_HEAT);
      } else {
        view.panX = gesture.panX + dx;
        view.panY = gesture.panY + dy;
        requestDraw();
      }
      return;
    }
    const at = pointerAt(e);
    pointer = at;
    const hit = hitTest(current.nodes, toWorld(view, at.x, at.y), view.k);
    const id = hit?.node.id ?? null;
    const changed = id !== hovered;
    if (changed) {
      hovered = id;
      canvas.style.cursor = id === null ? "grab" : "pointer";
    }
    // The labels near the pointer follow it, once zoomed in far enough to have labels.
    if (changed || view.k > LABELS_ABOVE_ZOOM) requestDraw();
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
    const current = layout();
    if (current && current.nodes.length > 0) {
      // The places the layout reached, not those a picture on its way showed.
      easing.place(current, Infinity, null);
      keepPlaces(current);
    }
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    looping = false;
    runner?.dispose();
    runner = null;
    painter?.dispose();
    painter = null;
    styles = null;
    scratch = new Float64Array(0);
    canvas.removeEventListener("wheel", onWheel);
    // The pixels go at once, not whenever the collector comes round to the canvases.
    canvas.width = 0;
    canvas.height = 0;
    if (layer) layer.width = layer.height = 0;
    layer = null;
    lastShapes = [];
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
            pointer = null;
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
