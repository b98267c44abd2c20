import {
  createMemo,
  createSignal,
  For,
  onCleanup,
  Show,
  type JSX,
} from "solid-js";
import { Portal } from "solid-js/web";
import type { Json } from "../../ipc";
import type { StepStatus } from "../../TopBar";
import { Icon, IconButton } from "../../controls";
import {
  cleanPlan,
  HOME_VIEW,
  layoutPlan,
  LEGEND_ORDER,
  LINE_HEIGHT,
  MODAL_LINES,
  MODAL_NODE_HEIGHT,
  NODE_WIDTH,
  PANEL_LINES,
  PANEL_NODE_HEIGHT,
  planProgressPercent,
  STEP_STATUS_LABELS,
  wheelFactor,
  wrapLabel,
  zoomAbout,
  ZOOM_MAX,
  ZOOM_MIN,
  ZOOM_STEP,
  type MapStep,
  type PlanLayout,
  type View,
} from "./plan";

const statusLabel = (status: string) =>
  STEP_STATUS_LABELS[status as StepStatus] ?? status;

export type PlanViewProps = {
  steps: MapStep[];
  layout: PlanLayout;
  lines: number;
  class?: string;
  onExpand?: () => void;
};

/** One pannable, zoomable drawing of a plan's layout. */
export function PlanView(props: PlanViewProps): JSX.Element {
  const [view, setView] = createSignal<View>(HOME_VIEW);
  let drag: { id: number; x: number; y: number } | undefined;
  const [dragging, setDragging] = createSignal(false);

  let svg: SVGSVGElement | undefined;
  const toBox = (clientX: number, clientY: number) => {
    const matrix = svg?.getScreenCTM?.();
    if (!matrix || !svg?.createSVGPoint) return { x: 0, y: 0 };
    const point = svg.createSVGPoint();
    point.x = clientX;
    point.y = clientY;
    const local = point.matrixTransform(matrix.inverse());
    return { x: local.x, y: local.y };
  };
  const zoomCentre = (f: number) =>
    setView((v) =>
      zoomAbout(v, f, props.layout.width / 2, props.layout.height / 2),
    );
  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const at = toBox(event.clientX, event.clientY);
    const f = wheelFactor(event.deltaY, event.ctrlKey);
    setView((v) => zoomAbout(v, f, at.x, at.y));
  };
  const attach = (element: SVGSVGElement) => {
    svg = element;
    // Not passive: the wheel zooms the map instead of scrolling the page.
    element.addEventListener("wheel", onWheel, { passive: false });
    onCleanup(() => element.removeEventListener("wheel", onWheel));
  };
  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 && event.button !== 1) return;
    // The middle button would otherwise start the page's autoscroll.
    if (event.button === 1) event.preventDefault();
    const at = toBox(event.clientX, event.clientY);
    drag = { id: event.pointerId, x: at.x, y: at.y };
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    setDragging(true);
  };
  const onPointerMove = (event: PointerEvent) => {
    if (!drag || drag.id !== event.pointerId) return;
    const at = toBox(event.clientX, event.clientY);
    const dx = at.x - drag.x;
    const dy = at.y - drag.y;
    drag = { ...drag, x: at.x, y: at.y };
    setView((v) => ({ ...v, x: v.x + dx, y: v.y + dy }));
  };
  const endDrag = (event: PointerEvent) => {
    if (!drag || drag.id !== event.pointerId) return;
    drag = undefined;
    setDragging(false);
  };
  const moved = () => {
    const v = view();
    return v.x !== 0 || v.y !== 0 || v.k !== 1;
  };
  const nh = () => props.layout.nh;

  return (
    <div class={`plan-view ${props.class ?? ""}`.trim()}>
      <div class="plan-tools">
        <IconButton
          class="icon-btn"
          label="Afastar"
          disabled={view().k <= ZOOM_MIN}
          onClick={() => zoomCentre(1 / ZOOM_STEP)}
        >
          <Icon name="minus" size={14} />
        </IconButton>
        <span class="plan-zoom">{`${Math.round(view().k * 100)}%`}</span>
        <IconButton
          class="icon-btn"
          label="Aproximar"
          disabled={view().k >= ZOOM_MAX}
          onClick={() => zoomCentre(ZOOM_STEP)}
        >
          <Icon name="plus" size={14} />
        </IconButton>
        <Show when={moved()}>
          <button
            type="button"
            class="icon-btn"
            title="Enquadrar (duplo clique)"
            aria-label="Enquadrar"
            onClick={() => setView(HOME_VIEW)}
          >
            <Icon name="target" size={14} />
          </button>
        </Show>
        <Show when={props.onExpand}>
          <IconButton
            class="icon-btn"
            label="Ampliar mapa"
            onClick={() => props.onExpand?.()}
          >
            <Icon name="expand" size={14} />
          </IconButton>
        </Show>
      </div>
      <svg
        ref={attach}
        class="plan-svg"
        classList={{ dragging: dragging() }}
        viewBox={`-8 -8 ${props.layout.width + 16} ${props.layout.height + 16}`}
        preserveAspectRatio="xMidYMin meet"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDblClick={() => setView(HOME_VIEW)}
      >
        <defs>
          <marker
            id={`arrow-${nh()}`}
            viewBox="0 0 8 8"
            refX="8"
            refY="4"
            markerWidth="6"
            markerHeight="6"
            orient="auto"
          >
            <path d="M0,0 L8,4 L0,8 z" class="plan-arrow" />
          </marker>
        </defs>
        <g transform={`translate(${view().x} ${view().y}) scale(${view().k})`}>
          <For each={props.layout.edges}>
            {(edge) => {
              const x1 = edge.from.x + NODE_WIDTH / 2;
              const y1 = edge.from.y + nh();
              const x2 = edge.to.x + NODE_WIDTH / 2;
              const y2 = edge.to.y - 2;
              const my = (y1 + y2) / 2;
              return (
                <path
                  class="plan-edge"
                  data-key={edge.key}
                  d={`M${x1},${y1} C${x1},${my} ${x2},${my} ${x2},${y2}`}
                  marker-end={`url(#arrow-${nh()})`}
                />
              );
            }}
          </For>
          <For each={props.steps}>
            {(step) => {
              const at = () => props.layout.pos.get(step.id)!;
              const lines = () => wrapLabel(step.label, props.lines);
              return (
                <g
                  class={`plan-step ${step.status}`}
                  data-step={step.id}
                  transform={`translate(${at().x} ${at().y})`}
                >
                  <title>{`${step.label} (${statusLabel(step.status)})`}</title>
                  {/* Opaque under the status fill, so edges passing behind stay hidden. */}
                  <rect
                    class="plan-step-base"
                    width={NODE_WIDTH}
                    height={nh()}
                    rx={8}
                  />
                  <rect width={NODE_WIDTH} height={nh()} rx={8} />
                  <For each={lines()}>
                    {(line, i) => (
                      <text
                        x={NODE_WIDTH / 2}
                        y={
                          nh() / 2 +
                          (i() - (lines().length - 1) / 2) * LINE_HEIGHT +
                          4
                        }
                        text-anchor="middle"
                      >
                        {line}
                      </text>
                    )}
                  </For>
                </g>
              );
            }}
          </For>
        </g>
      </svg>
    </div>
  );
}

function Progress(props: { percent: number }): JSX.Element {
  return (
    <div class="plan-progress">
      <span class="bar">
        <span style={{ width: `${props.percent}%` }} />
      </span>
      <span>{`${props.percent}%`}</span>
    </div>
  );
}

function Legend(): JSX.Element {
  return (
    <ul class="plan-legend">
      <For each={LEGEND_ORDER}>
        {(status) => (
          <li class={status}>
            <span class="swatch" />
            {STEP_STATUS_LABELS[status]}
          </li>
        )}
      </For>
    </ul>
  );
}

export type LessonMapProps = { plan: Json | null };

export function LessonMap(props: LessonMapProps): JSX.Element {
  const clean = createMemo(() => cleanPlan(props.plan));
  const panel = createMemo(() => layoutPlan(clean(), PANEL_NODE_HEIGHT));
  const modal = createMemo(() => layoutPlan(clean(), MODAL_NODE_HEIGHT));
  const percent = createMemo(() => planProgressPercent(clean()));
  const [expanded, setExpanded] = createSignal(false);

  // The keyboard focus goes back where it was when the modal opened.
  let opener: HTMLElement | null = null;
  const close = () => {
    setExpanded(false);
    opener?.focus();
    opener = null;
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape" && expanded()) close();
  };
  window.addEventListener("keydown", onKey);
  onCleanup(() => window.removeEventListener("keydown", onKey));

  let closeButton: HTMLButtonElement | undefined;
  return (
    <Show
      when={clean().nodes.length > 0}
      fallback={
        <p class="plan-empty">
          O plano aparece aqui depois que o tutor entender de onde você está
          partindo.
        </p>
      }
    >
      <div class="lesson-map">
        <Progress percent={percent()} />
        <PlanView
          steps={clean().nodes}
          layout={panel()}
          lines={PANEL_LINES}
          class="panel"
          onExpand={() => {
            opener =
              document.activeElement instanceof HTMLElement
                ? document.activeElement
                : null;
            setExpanded(true);
            requestAnimationFrame(() => closeButton?.focus());
          }}
        />
        <Legend />
      </div>
      <Show when={expanded()}>
        <Portal>
          <div
            class="map-backdrop"
            onClick={(event) => {
              if (event.target === event.currentTarget) close();
            }}
          >
            <div
              class="map-modal"
              role="dialog"
              aria-modal="true"
              aria-label="Mapa da lição ampliado"
            >
              <header>
                <h2>Mapa da lição</h2>
                <Progress percent={percent()} />
                <Legend />
                <button
                  type="button"
                  class="icon-btn"
                  ref={closeButton}
                  title="Fechar (Esc)"
                  aria-label="Fechar mapa ampliado"
                  onClick={close}
                >
                  <Icon name="x" size={16} />
                </button>
              </header>
              <PlanView
                steps={clean().nodes}
                layout={modal()}
                lines={MODAL_LINES}
                class="modal"
              />
            </div>
          </div>
        </Portal>
      </Show>
    </Show>
  );
}
