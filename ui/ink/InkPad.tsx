import { onMount, Show, type JSX } from "solid-js";
import { Icon, IconButton } from "../controls";
import { inkSide, inkSize, inkWidth, setInkWidth } from "../store";
import { createInkCanvas } from "./canvas";
import { validPenSize, validSide } from "./geometry";
import { InkHelp } from "./InkHelp";
import { createInkInput } from "./input";
import { InkToolbar } from "./InkToolbar";
import { createPanelResize } from "./resize";
import "./ink.css";

export { INK_SHORTCUTS } from "./InkHelp";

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

export const EMPTY_TEXT =
  "Resolva aqui com a caneta. Para mover o quadro, role, segure Espaço ou use o botão do meio.";

/** The session's whiteboard: a side panel the learner draws an answer on. */
export function InkPad(props: InkPadProps): JSX.Element {
  const side = () => validSide(inkSide());
  const size = () => validPenSize(inkSize());
  const canvas = createInkCanvas({
    onChange: (count) => props.onChange?.(count),
  });
  const input = createInkInput(canvas, { open: () => props.open, size });
  const panel = createPanelResize({
    side,
    width: inkWidth,
    setWidth: setInkWidth,
  });
  let area!: HTMLDivElement;
  let base!: HTMLCanvasElement;
  let top!: HTMLCanvasElement;

  onMount(() => {
    canvas.attach({ area, base, top });
    input.listen(area);
    const handle: InkPadHandle = {
      isEmpty: () => canvas.count() === 0,
      exportPng: canvas.exportPng,
      clear: canvas.clear,
    };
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
      style={props.open ? { width: `${panel.width()}px` } : undefined}
      data-strokes={canvas.count()}
    >
      <IconButton
        class="ink-handle"
        label={props.open ? "Recolher quadro" : "Abrir quadro (caneta)"}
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
        <Show when={!props.open && canvas.count() > 0}>
          <span class="ink-dot" />
        </Show>
      </IconButton>
      <div
        class="ink-resize"
        role="separator"
        aria-orientation="vertical"
        onPointerDown={(event) => panel.start(event)}
      />
      <div class="ink-body">
        <InkToolbar canvas={canvas} input={input} size={size()} />
        <div
          class="ink-board"
          ref={area}
          style={{ cursor: input.cursor() }}
          onContextMenu={(event) => event.preventDefault()}
        >
          <canvas class="ink-base" ref={base} />
          <canvas
            class="ink-live"
            ref={top}
            onPointerDown={(event) => input.onPointerDown(event)}
            onPointerMove={(event) => input.onPointerMove(event)}
            onPointerUp={() => input.onPointerUp()}
            onPointerCancel={() => input.onPointerUp()}
          />
          <Show when={canvas.count() === 0}>
            <p class="ink-empty">{EMPTY_TEXT}</p>
          </Show>
          <InkHelp />
        </div>
      </div>
    </aside>
  );
}
