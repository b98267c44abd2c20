import {
  createMemo,
  createSignal,
  For,
  onCleanup,
  onMount,
  Show,
  type JSX,
} from "solid-js";
import {
  inkGrid,
  inkPenOnly,
  inkPressure,
  inkSide,
  inkSize,
  inkWidth,
  setInkGrid,
  setInkPenOnly,
  setInkSize,
  setInkWidth,
} from "../store";
import { createPopup } from "../TopBar";
import { Icon } from "../controls";
import {
  boxesMeet,
  clampPanelWidth,
  commitStroke,
  DEFAULT_GRID_COLOR,
  DEFAULT_INK_STROKE,
  EXPORT_INK,
  EXPORT_MARGIN,
  exportSize,
  eraseAt,
  gestureOf,
  gridLines,
  HIGHLIGHT_OPACITY,
  INK_COLORS,
  keyAction,
  MAX_PIXEL_RATIO,
  nextSize,
  outlinePath,
  PEN_SIZES,
  pointPressure,
  StrokeHistory,
  strokeOutline,
  unionBox,
  validPenSize,
  validSide,
  type Box,
  type InkStroke,
  type InkTool,
} from "./geometry";
import "./ink.css";

/** What the session screen's turn driver takes the drawing through. */
export type InkPadHandle = {
  isEmpty: () => boolean;
  /** A PNG data URL of the drawing, or null when the pad is empty. */
  exportPng: () => string | null;
  /** Removes every stroke (undoable) and brings the board back to its origin. */
  clear: () => void;
};

export type InkPadProps = {
  open: boolean;
  onToggle: () => void;
  /** The tutor's newest question asks for a handwritten answer. */
  attention?: boolean;
  onChange?: (count: number) => void;
  ref?: InkPadHandle | ((handle: InkPadHandle) => void);
};

const TOOLS: readonly { id: InkTool; icon: string; title: string }[] = [
  { id: "pen", icon: "pen", title: "Caneta (P ou B)" },
  { id: "highlighter", icon: "highlighter", title: "Marca-texto (M)" },
  { id: "eraser", icon: "eraser", title: "Borracha (E)" },
  { id: "hand", icon: "hand", title: "Mover o quadro (H, ou segure Espaço)" },
];

export const INK_SHORTCUTS: readonly { keys: string; meaning: string }[] = [
  { keys: "P ou B", meaning: "Caneta" },
  { keys: "M", meaning: "Marca-texto" },
  { keys: "E", meaning: "Borracha (de novo volta à ferramenta anterior)" },
  { keys: "H", meaning: "Mover o quadro" },
  { keys: "Espaço", meaning: "Segure para mover o quadro" },
  { keys: "1 a 4", meaning: "Cores" },
  { keys: "[  ]", meaning: "Espessura menor / maior" },
  { keys: "G", meaning: "Grade" },
  { keys: "Ctrl Z", meaning: "Desfazer" },
  { keys: "Ctrl Shift Z, Ctrl Y", meaning: "Refazer" },
  { keys: "Shift Del", meaning: "Limpar quadro" },
];

export const EMPTY_TEXT =
  "Resolva aqui com a caneta. Para mover o quadro, role, segure Espaço ou use o botão do meio.";
const HELP_NOTE =
  "Mapeie os botões da sua caneta para essas teclas no driver da mesa digitalizadora. A ponta de borracha da caneta já apaga sozinha.";

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    target.isContentEditable
  );
}

function cssColor(element: Element, name: string, fallback: string): string {
  const value = getComputedStyle(element).getPropertyValue(name).trim();
  return value || fallback;
}

function fillStroke(
  context: CanvasRenderingContext2D,
  stroke: InkStroke,
  path: string,
  inkColor: string,
): void {
  if (!path) return;
  context.globalAlpha = stroke.tool === "highlighter" ? HIGHLIGHT_OPACITY : 1;
  context.fillStyle = stroke.color === "ink" ? inkColor : stroke.color;
  context.fill(new Path2D(path));
  context.globalAlpha = 1;
}

/** The session's whiteboard: a side panel the learner draws an answer on. */
export function InkPad(props: InkPadProps): JSX.Element {
  const [strokes, setStrokes] = createSignal<readonly InkStroke[]>([]);
  const [tool, setTool] = createSignal<InkTool>("pen");
  const [color, setColor] = createSignal("ink");
  const [history, setHistoryState] = createSignal({ undo: false, redo: false });
  const [gesture, setGesture] = createSignal<"pan" | "erase" | null>(null);
  const [spaceHeld, setSpaceHeld] = createSignal(false);
  const [windowWidth, setWindowWidth] = createSignal(window.innerWidth);
  const help = createPopup();
  const stack = new StrokeHistory();
  let toolBefore: InkTool = "pen";
  let pan = { x: 0, y: 0 };
  let penUsed = false;
  let live: InkStroke | null = null;
  let liveFrame = 0;
  let panStart = { x: 0, y: 0, pointerX: 0, pointerY: 0 };
  let erasedThisGesture = false;
  let area!: HTMLDivElement;
  let base!: HTMLCanvasElement;
  let top!: HTMLCanvasElement;
  let baseContext: CanvasRenderingContext2D | null = null;
  let liveContext: CanvasRenderingContext2D | null = null;
  let areaSize = { width: 0, height: 0 };
  let stopResize = () => {};

  const side = () => validSide(inkSide());
  const size = () => validPenSize(inkSize());
  const width = () => clampPanelWidth(inkWidth(), windowWidth());
  const count = () => strokes().length;
  const ratio = () => Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
  const cursor = createMemo(() => {
    if (gesture() === "pan" || tool() === "hand" || spaceHeld()) return "grab";
    if (gesture() === "erase" || tool() === "eraser") return "cell";
    return "crosshair";
  });

  const inkColor = () => cssColor(area, "--ink-stroke", DEFAULT_INK_STROKE);

  const report = (next: readonly InkStroke[]) => {
    setStrokes(next);
    setHistoryState({ undo: stack.canUndo, redo: stack.canRedo });
    props.onChange?.(next.length);
  };

  const redraw = () => {
    const context = baseContext;
    if (!context || areaSize.width === 0 || areaSize.height === 0) return;
    const scale = ratio();
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, areaSize.width, areaSize.height);
    if (inkGrid()) {
      context.strokeStyle = cssColor(area, "--ink-grid", DEFAULT_GRID_COLOR);
      context.lineWidth = 1;
      context.beginPath();
      for (const x of gridLines(pan.x, areaSize.width)) {
        context.moveTo(x, 0);
        context.lineTo(x, areaSize.height);
      }
      for (const y of gridLines(pan.y, areaSize.height)) {
        context.moveTo(0, y);
        context.lineTo(areaSize.width, y);
      }
      context.stroke();
    }
    context.translate(-pan.x, -pan.y);
    const view: Box = [
      pan.x,
      pan.y,
      pan.x + areaSize.width,
      pan.y + areaSize.height,
    ];
    const ink = inkColor();
    for (const stroke of strokes())
      if (stroke.box && boxesMeet(stroke.box, view))
        fillStroke(context, stroke, stroke.path ?? "", ink);
  };

  const paintLive = () => {
    liveFrame = 0;
    const context = liveContext;
    if (!context) return;
    const scale = ratio();
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, areaSize.width, areaSize.height);
    if (!live) return;
    context.translate(-pan.x, -pan.y);
    fillStroke(
      context,
      live,
      outlinePath(strokeOutline(live, false)),
      inkColor(),
    );
  };

  const scheduleLive = () => {
    if (!liveFrame) liveFrame = requestAnimationFrame(paintLive);
  };

  const resize = () => {
    const rect = area.getBoundingClientRect();
    areaSize = {
      width: Math.floor(rect.width),
      height: Math.floor(rect.height),
    };
    const scale = ratio();
    for (const canvas of [base, top]) {
      canvas.width = Math.max(1, Math.floor(areaSize.width * scale));
      canvas.height = Math.max(1, Math.floor(areaSize.height * scale));
    }
    redraw();
    paintLive();
  };

  const change = (next: readonly InkStroke[]) => {
    report(next);
    redraw();
  };

  const undo = () => {
    const previous = stack.undo(strokes());
    if (previous) change(previous);
  };
  const redo = () => {
    const next = stack.redo(strokes());
    if (next) change(next);
  };
  const clear = () => {
    if (strokes().length === 0) return;
    stack.snapshot(strokes());
    pan = { x: 0, y: 0 };
    change([]);
  };

  const chooseTool = (next: InkTool) => {
    if (next === tool()) return;
    toolBefore = tool();
    setTool(next);
  };
  const toggleEraser = () => {
    if (tool() === "eraser")
      setTool(toolBefore === "eraser" ? "pen" : toolBefore);
    else chooseTool("eraser");
  };
  const chooseColor = (id: string) => {
    setColor(id);
    if (tool() === "eraser" || tool() === "hand") chooseTool("pen");
  };

  const exportPng = (): string | null => {
    const list = strokes();
    const box = unionBox(list.map((stroke) => stroke.box!));
    if (!box) return null;
    const { width: w, height: h, scale } = exportSize(box);
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, w, h);
    context.setTransform(
      scale,
      0,
      0,
      scale,
      (EXPORT_MARGIN - box[0]) * scale,
      (EXPORT_MARGIN - box[1]) * scale,
    );
    for (const stroke of list)
      fillStroke(context, stroke, stroke.path ?? "", EXPORT_INK);
    return canvas.toDataURL("image/png");
  };

  const handle: InkPadHandle = {
    isEmpty: () => strokes().length === 0,
    exportPng,
    clear,
  };

  const boardPoint = (event: PointerEvent) => {
    const rect = top.getBoundingClientRect();
    return {
      x: event.clientX - rect.left + pan.x,
      y: event.clientY - rect.top + pan.y,
    };
  };

  const eraseFrom = (event: PointerEvent) => {
    const { x, y } = boardPoint(event);
    const next = eraseAt(strokes(), x, y);
    if (next === strokes()) return;
    // One snapshot per gesture, so one undo brings back all it removed.
    if (!erasedThisGesture) stack.snapshot(strokes());
    erasedThisGesture = true;
    change(next);
  };

  const samples = (event: PointerEvent): PointerEvent[] => {
    const coalesced = event.getCoalescedEvents?.() ?? [];
    return coalesced.length > 0 ? coalesced : [event];
  };

  const onPointerDown = (event: PointerEvent) => {
    if (event.pointerType === "pen") penUsed = true;
    // Drawing leaves the composer, so the pad's keys work at once.
    if (isEditable(document.activeElement))
      (document.activeElement as HTMLElement).blur();
    const kind = gestureOf({
      button: event.button,
      buttons: event.buttons,
      pointerType: event.pointerType,
      shiftKey: event.shiftKey,
      tool: tool(),
      spaceHeld: spaceHeld(),
      penOnly: inkPenOnly(),
      penUsed,
    });
    if (kind === "none") return;
    event.preventDefault();
    top.setPointerCapture?.(event.pointerId);
    if (kind === "pan") {
      panStart = {
        x: pan.x,
        y: pan.y,
        pointerX: event.clientX,
        pointerY: event.clientY,
      };
      setGesture("pan");
    } else if (kind === "erase") {
      erasedThisGesture = false;
      setGesture("erase");
      eraseFrom(event);
    } else {
      const { x, y } = boardPoint(event);
      live = {
        points: [
          [
            x,
            y,
            pointPressure(event.pointerType, event.pressure, inkPressure()),
          ],
        ],
        color: color(),
        size: size(),
        tool: tool() === "highlighter" ? "highlighter" : "pen",
        simulate: event.pointerType !== "pen" && inkPressure(),
      };
      scheduleLive();
    }
  };

  const onPointerMove = (event: PointerEvent) => {
    if (gesture() === "pan") {
      pan = {
        x: panStart.x - (event.clientX - panStart.pointerX),
        y: panStart.y - (event.clientY - panStart.pointerY),
      };
      redraw();
      return;
    }
    if (gesture() === "erase") {
      for (const sample of samples(event)) eraseFrom(sample);
      return;
    }
    if (!live) return;
    for (const sample of samples(event)) {
      const { x, y } = boardPoint(sample);
      live.points.push([
        x,
        y,
        pointPressure(sample.pointerType, sample.pressure, inkPressure()),
      ]);
    }
    scheduleLive();
  };

  const onPointerUp = () => {
    setGesture(null);
    erasedThisGesture = false;
    if (!live) return;
    const stroke = commitStroke(live);
    live = null;
    stack.snapshot(strokes());
    const next = [...strokes(), stroke];
    report(next);
    if (baseContext) {
      baseContext.setTransform(ratio(), 0, 0, ratio(), 0, 0);
      baseContext.translate(-pan.x, -pan.y);
      fillStroke(baseContext, stroke, stroke.path ?? "", inkColor());
    }
    if (liveFrame) cancelAnimationFrame(liveFrame);
    paintLive();
  };

  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    if (event.shiftKey) pan = { x: pan.x + event.deltaY, y: pan.y };
    else pan = { x: pan.x + event.deltaX, y: pan.y + event.deltaY };
    redraw();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    // The window's own shortcuts (a pending trash's Ctrl+Z) run first and claim the key.
    if (!props.open || event.defaultPrevented || isEditable(event.target))
      return;
    const action = keyAction(event);
    if (!action) return;
    event.preventDefault();
    switch (action.kind) {
      case "undo":
        return undo();
      case "redo":
        return redo();
      case "space":
        return setSpaceHeld(true);
      case "tool":
        return chooseTool(action.tool);
      case "eraser":
        return toggleEraser();
      case "color":
        return chooseColor(INK_COLORS[action.index]!.id);
      case "size":
        return setInkSize(nextSize(inkSize(), action.direction));
      case "grid":
        setInkGrid(!inkGrid());
        return redraw();
      case "clear":
        return clear();
    }
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (event.key === " ") setSpaceHeld(false);
  };
  const onBlur = () => setSpaceHeld(false);
  const onWindowResize = () => setWindowWidth(window.innerWidth);

  const startResize = (event: PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = width();
    const towardsCentre = side() === "right" ? -1 : 1;
    const move = (moved: PointerEvent) =>
      setInkWidth(
        clampPanelWidth(
          startWidth + towardsCentre * (moved.clientX - startX),
          window.innerWidth,
        ),
      );
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
    stopResize();
    stopResize = end;
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  onMount(() => {
    baseContext = base.getContext("2d");
    liveContext = top.getContext("2d", {
      desynchronized: true,
    }) as CanvasRenderingContext2D | null;
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => resize());
    observer?.observe(area);
    resize();
    const scheme = window.matchMedia?.("(prefers-color-scheme: dark)");
    scheme?.addEventListener?.("change", redraw);
    area.addEventListener("wheel", onWheel, { passive: false });
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", onBlur);
    window.addEventListener("resize", onWindowResize);
    onCleanup(() => {
      observer?.disconnect();
      scheme?.removeEventListener?.("change", redraw);
      area.removeEventListener("wheel", onWheel);
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("resize", onWindowResize);
      if (liveFrame) cancelAnimationFrame(liveFrame);
      stopResize();
    });
    if (typeof props.ref === "function") props.ref(handle);
  });

  return (
    <aside
      class="ink-pad"
      classList={{
        open: props.open,
        left: side() === "left",
        attention: Boolean(props.attention) && !props.open,
      }}
      style={props.open ? { width: `${width()}px` } : undefined}
      data-strokes={count()}
    >
      <button
        type="button"
        class="ink-handle"
        title={props.open ? "Recolher quadro" : "Abrir quadro (caneta)"}
        aria-label={props.open ? "Recolher quadro" : "Abrir quadro (caneta)"}
        aria-expanded={props.open}
        onClick={() => props.onToggle()}
      >
        <Icon
          name={
            props.open
              ? side() === "left"
                ? "chevronLeft"
                : "chevronRight"
              : "pen"
          }
          size={16}
        />
        <Show when={!props.open && count() > 0}>
          <span class="ink-dot" />
        </Show>
      </button>
      <div
        class="ink-resize"
        role="separator"
        aria-orientation="vertical"
        onPointerDown={startResize}
      />
      <div class="ink-body">
        <div class="ink-toolbar" role="toolbar">
          <div class="ink-group">
            <For each={TOOLS}>
              {(each) => (
                <button
                  type="button"
                  class="ink-btn"
                  title={each.title}
                  aria-label={each.title}
                  aria-pressed={tool() === each.id}
                  classList={{ on: tool() === each.id }}
                  onClick={() =>
                    each.id === "eraser" ? toggleEraser() : chooseTool(each.id)
                  }
                >
                  <Icon name={each.icon} size={16} />
                </button>
              )}
            </For>
          </div>
          <div class="ink-group">
            <For each={INK_COLORS}>
              {(each, index) => (
                <button
                  type="button"
                  class="ink-swatch"
                  title={`${each.label} (${index() + 1})`}
                  aria-label={`${each.label} (${index() + 1})`}
                  aria-pressed={color() === each.id}
                  classList={{ on: color() === each.id }}
                  style={{ background: each.value }}
                  onClick={() => chooseColor(each.id)}
                />
              )}
            </For>
          </div>
          <div class="ink-group">
            <For each={PEN_SIZES}>
              {(each) => (
                <button
                  type="button"
                  class="ink-btn ink-size"
                  title={`Espessura ${each} ([ e ])`}
                  aria-label={`Espessura ${each} ([ e ])`}
                  aria-pressed={size() === each}
                  classList={{ on: size() === each }}
                  onClick={() => setInkSize(each)}
                >
                  <span
                    class="ink-size-dot"
                    style={{ width: `${2 * each}px`, height: `${2 * each}px` }}
                  />
                </button>
              )}
            </For>
          </div>
          <div class="ink-group">
            <button
              type="button"
              class="ink-btn"
              title="Desfazer (Ctrl+Z)"
              aria-label="Desfazer (Ctrl+Z)"
              disabled={!history().undo}
              onClick={undo}
            >
              <Icon name="undo" size={16} />
            </button>
            <button
              type="button"
              class="ink-btn"
              title="Refazer (Ctrl+Shift+Z)"
              aria-label="Refazer (Ctrl+Shift+Z)"
              disabled={!history().redo}
              onClick={redo}
            >
              <Icon name="redo" size={16} />
            </button>
            <button
              type="button"
              class="ink-btn"
              title="Grade (G)"
              aria-label="Grade (G)"
              aria-pressed={inkGrid()}
              classList={{ on: inkGrid() }}
              onClick={() => {
                setInkGrid(!inkGrid());
                redraw();
              }}
            >
              <Icon name="grid" size={16} />
            </button>
            <button
              type="button"
              class="ink-btn"
              title="Só caneta: o toque move o quadro (rejeição de palma)"
              aria-label="Só caneta: o toque move o quadro (rejeição de palma)"
              aria-pressed={inkPenOnly()}
              classList={{ on: inkPenOnly() }}
              onClick={() => setInkPenOnly(!inkPenOnly())}
            >
              <Icon name="hand" size={16} />
            </button>
            <button
              type="button"
              class="ink-btn ink-clear"
              title="Limpar quadro (Shift+Del)"
              aria-label="Limpar quadro (Shift+Del)"
              disabled={count() === 0}
              onClick={clear}
            >
              <Icon name="trash" size={16} />
            </button>
          </div>
        </div>
        <div
          class="ink-board"
          ref={area}
          style={{ cursor: cursor() }}
          onContextMenu={(event) => event.preventDefault()}
        >
          <canvas class="ink-base" ref={base} />
          <canvas
            class="ink-live"
            ref={top}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerUp}
          />
          <Show when={count() === 0}>
            <p class="ink-empty">{EMPTY_TEXT}</p>
          </Show>
          <div class="ink-help" ref={help.ref}>
            <button
              type="button"
              class="ink-btn"
              title="Atalhos de teclado"
              aria-label="Atalhos de teclado"
              aria-expanded={help.open()}
              onClick={() => help.toggle()}
            >
              <Icon name="keyboard" size={16} />
            </button>
            <Show when={help.open()}>
              <div
                class="ink-help-pop"
                role="dialog"
                aria-label="Atalhos do quadro"
              >
                <h4>Atalhos do quadro</h4>
                <table>
                  <tbody>
                    <For each={INK_SHORTCUTS}>
                      {(row) => (
                        <tr>
                          <td>
                            <For each={row.keys.split(/, | ou /)}>
                              {(key) => <kbd>{key}</kbd>}
                            </For>
                          </td>
                          <td>{row.meaning}</td>
                        </tr>
                      )}
                    </For>
                  </tbody>
                </table>
                <p class="ink-help-note">{HELP_NOTE}</p>
              </div>
            </Show>
          </div>
        </div>
      </div>
    </aside>
  );
}
