import { For, type JSX } from "solid-js";
import { Icon, IconButton } from "../controls";
import { inkGrid, inkPenOnly, setInkPenOnly, setInkSize } from "../store";
import type { InkCanvas } from "./canvas";
import { INK_COLORS, PEN_SIZES, type InkTool } from "./geometry";
import type { InkInput } from "./input";

const TOOLS: readonly { id: InkTool; icon: string; title: string }[] = [
  { id: "pen", icon: "pen", title: "Caneta (P ou B)" },
  { id: "highlighter", icon: "highlighter", title: "Marca-texto (M)" },
  { id: "eraser", icon: "eraser", title: "Borracha (E)" },
  { id: "hand", icon: "hand", title: "Mover o quadro (H, ou segure Espaço)" },
];

type Action = {
  icon: string;
  label: string;
  class?: string;
  /** A switch: shown pressed while on. */
  on?: () => boolean;
  disabled?: () => boolean;
  run: () => void;
};

export type InkToolbarProps = {
  canvas: InkCanvas;
  input: InkInput;
  /** The pen width in use. */
  size: number;
};

/** The pad's tools, colours, widths and actions, each also on a key. */
export function InkToolbar(props: InkToolbarProps): JSX.Element {
  const actions: readonly Action[] = [
    {
      icon: "undo",
      label: "Desfazer (Ctrl+Z)",
      disabled: () => !props.canvas.history().undo,
      run: () => props.canvas.undo(),
    },
    {
      icon: "redo",
      label: "Refazer (Ctrl+Shift+Z)",
      disabled: () => !props.canvas.history().redo,
      run: () => props.canvas.redo(),
    },
    {
      icon: "grid",
      label: "Grade (G)",
      on: inkGrid,
      run: () => props.input.toggleGrid(),
    },
    {
      icon: "hand",
      label: "Só caneta: o toque move o quadro (rejeição de palma)",
      on: inkPenOnly,
      run: () => setInkPenOnly(!inkPenOnly()),
    },
    {
      icon: "trash",
      label: "Limpar quadro (Shift+Del)",
      class: "ink-clear",
      disabled: () => props.canvas.count() === 0,
      run: () => props.canvas.clear(),
    },
  ];
  return (
    <div class="ink-toolbar" role="toolbar">
      <div class="ink-group">
        <For each={TOOLS}>
          {(each) => (
            <IconButton
              class="ink-btn"
              label={each.title}
              aria-pressed={props.input.tool() === each.id}
              classList={{ on: props.input.tool() === each.id }}
              onClick={() =>
                each.id === "eraser"
                  ? props.input.toggleEraser()
                  : props.input.chooseTool(each.id)
              }
            >
              <Icon name={each.icon} size={16} />
            </IconButton>
          )}
        </For>
      </div>
      <div class="ink-group">
        <For each={INK_COLORS}>
          {(each, index) => (
            <IconButton
              class="ink-swatch"
              label={`${each.label} (${index() + 1})`}
              aria-pressed={props.input.color() === each.id}
              classList={{ on: props.input.color() === each.id }}
              style={{ background: each.value }}
              onClick={() => props.input.chooseColor(each.id)}
            />
          )}
        </For>
      </div>
      <div class="ink-group">
        <For each={PEN_SIZES}>
          {(each) => (
            <IconButton
              class="ink-btn ink-size"
              label={`Espessura ${each} ([ e ])`}
              aria-pressed={props.size === each}
              classList={{ on: props.size === each }}
              onClick={() => setInkSize(each)}
            >
              <span
                class="ink-size-dot"
                style={{ width: `${2 * each}px`, height: `${2 * each}px` }}
              />
            </IconButton>
          )}
        </For>
      </div>
      <div class="ink-group">
        <For each={actions}>
          {(each) => (
            <IconButton
              class={each.class ? `ink-btn ${each.class}` : "ink-btn"}
              label={each.label}
              aria-pressed={each.on?.()}
              classList={{ on: each.on?.() ?? false }}
              disabled={each.disabled?.()}
              onClick={() => each.run()}
            >
              <Icon name={each.icon} size={16} />
            </IconButton>
          )}
        </For>
      </div>
    </div>
  );
}
