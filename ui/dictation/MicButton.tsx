import { createEffect, Show, onCleanup, onMount, type JSX } from "solid-js";
import { Icon, IconButton } from "../controls";
import "./dictation.css";
import { motionReduced } from "../reading";
import { openSettings } from "../store";
import {
  cancelDictation,
  dictation,
  dictationError,
  fieldWriter,
  setDictationError,
  startDictation,
  stopDictation,
} from "./state";

export type MicButtonProps = {
  target: () => HTMLInputElement | HTMLTextAreaElement | undefined;
  size?: number;
  hint?: string;
  class?: string;
  /** Where the error tip opens: above the button (default) or below, when the field it
   * writes into lies above the button and the tip would cover its text. */
  tip?: "above" | "below";
};

const TITLES = {
  starting: "Abrindo o microfone…",
  listening: "Ouvindo. Clique ou Ctrl+M para parar, Esc cancela",
  finishing: "Transcrevendo…",
} as const;

// Long enough to read the longest tip twice.
export const MIC_TIP_MS = 8000;

export function MicButton(props: MicButtonProps): JSX.Element {
  const me = Symbol("mic");
  const mine = () => {
    const d = dictation();
    return d?.owner === me ? d : null;
  };
  const myError = () => {
    const e = dictationError();
    return e?.owner === me ? e : null;
  };
  const elsewhere = () => {
    const d = dictation();
    return d !== null && d.owner !== me;
  };

  const toggle = () => {
    const now = mine();
    if (now) {
      if (now.phase === "listening") void stopDictation();
      return;
    }
    if (elsewhere()) return;
    const field = props.target();
    if (field) void startDictation(me, fieldWriter(field), props.hint ?? "");
  };

  const onKey = (e: KeyboardEvent) => {
    const field = props.target();
    if (!field || document.activeElement !== field) return;
    if (
      (e.ctrlKey || e.metaKey) &&
      !e.shiftKey &&
      !e.altKey &&
      e.key.toLowerCase() === "m"
    ) {
      e.preventDefault();
      toggle();
    } else if (e.key === "Escape" && mine()) {
      e.preventDefault();
      e.stopPropagation();
      cancelDictation();
    }
  };

  onMount(() => window.addEventListener("keydown", onKey, true));
  onCleanup(() => {
    window.removeEventListener("keydown", onKey, true);
    if (mine()) cancelDictation();
  });

  // The tip goes on Escape, on a press outside the button and its tip, and by itself.
  let wrapper: HTMLSpanElement | undefined;
  createEffect(() => {
    const error = myError();
    if (!error) return;
    const close = () => {
      if (dictationError() === error) setDictationError(null);
    };
    const onPointerDown = (event: PointerEvent) => {
      if (event.target instanceof Node && wrapper?.contains(event.target))
        return;
      close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    const timer = setTimeout(close, MIC_TIP_MS);
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown, true);
    onCleanup(() => {
      clearTimeout(timer);
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown, true);
    });
  });

  const title = () => {
    const now = mine();
    if (now) return TITLES[now.phase];
    return elsewhere() ? "Ditado em uso em outro campo" : "Ditar (Ctrl+M)";
  };

  return (
    <span class={props.class ? `mic ${props.class}` : "mic"} ref={wrapper}>
      <IconButton
        class="icon-btn mic-btn"
        classList={{
          on: mine() !== null,
          listening: mine()?.phase === "listening",
          finishing: mine()?.phase === "finishing",
          still: motionReduced(),
        }}
        style={{ "--lvl": String(mine()?.level ?? 0) }}
        label={title()}
        aria-pressed={mine() !== null}
        disabled={elsewhere()}
        onMouseDown={(e) => e.preventDefault()}
        onClick={toggle}
      >
        <Icon
          name={mine()?.phase === "listening" ? "stop" : "mic"}
          size={props.size ?? 18}
        />
      </IconButton>
      <Show when={myError()}>
        {(err) => (
          <div
            class="mic-tip"
            classList={{ below: props.tip === "below" }}
            role="status"
            ref={(tip) => {
              // Below a box near the window's foot it would open out of sight.
              if (props.tip === "below")
                requestAnimationFrame(() =>
                  tip.scrollIntoView?.({ block: "nearest" }),
                );
            }}
          >
            <span>{err().message}</span>
            <Show when={err().needsModel}>
              <button
                type="button"
                class="link"
                onClick={() => {
                  setDictationError(null);
                  openSettings("voice");
                }}
              >
                Baixar
              </button>
            </Show>
            <button
              type="button"
              class="icon-btn"
              aria-label="Fechar"
              onClick={() => setDictationError(null)}
            >
              <Icon name="x" size={12} />
            </button>
          </div>
        )}
      </Show>
    </span>
  );
}
