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
import { GraphCard } from "./GraphCard";
import { makeGraphGestures, type GraphGestures } from "./gestures";
import "./graph.css";
import { installGraphTestHook } from "./graphTestHook";
import {
  centreOn,
  MIN_TEMPERATURE,
  passingIds,
  RECALL_CLASSES,
  seedLayout,
  subjectMap,
  subjectsOf,
  type Layout,
} from "./layout";
import { makeGraphPicture, type GraphPicture } from "./picture";

installGraphTestHook();

/** A route focus waits this long, so the screen shows before the view moves. */
export const FOCUS_DELAY_MS = 400;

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
  let picture!: GraphPicture;
  let gestures!: GraphGestures;

  const focusNode = (id: string) => {
    const n = layout()?.byId.get(id);
    if (!n) return;
    setSelected(id);
    Object.assign(picture.view, centreOn(n, picture.view.k));
    picture.requestDraw();
  };

  const fitCanvas = () => picture.fit(area.getBoundingClientRect());

  // A new graph settles from its seed.
  createEffect(on(layout, (current) => picture.show(current)));
  // Filters, colours and the selection change only the picture.
  createEffect(
    on([passing, recall, selected], () => picture.requestDraw(), {
      defer: true,
    }),
  );

  createEffect(() => {
    const route = currentRoute();
    const focus = route.name === "graph" ? route.focus : undefined;
    const current = layout();
    if (!focus || !current?.byId.has(focus)) return;
    const timer = setTimeout(() => focusNode(focus), FOCUS_DELAY_MS);
    onCleanup(() => clearTimeout(timer));
  });

  const onWheel = (e: WheelEvent) => gestures.onWheel(e);
  onMount(() => {
    picture.mount();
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
    picture.dispose();
    canvas.removeEventListener("wheel", onWheel);
    const current = layout();
    if (current && current.nodes.length > 0) keepPlaces(current);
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
          ref={(element) => {
            canvas = element;
            picture = makeGraphPicture(canvas, {
              layout,
              recall,
              passing,
              selected,
            });
            gestures = makeGraphGestures(canvas, picture, layout, setSelected);
          }}
          onPointerDown={(e) => gestures.onPointerDown(e)}
          onPointerMove={(e) => gestures.onPointerMove(e)}
          onPointerUp={() => gestures.onPointerUp()}
          onPointerCancel={() => gestures.onPointerCancel()}
          onPointerLeave={() => gestures.onPointerLeave()}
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
