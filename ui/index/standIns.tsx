import type { JSX } from "solid-js";

// TODO: the shared widgets bring the real `Mascot`; this keeps its properties
// and class name until then.

export type MascotMood =
  | "idle"
  | "blink"
  | "wink"
  | "thinking"
  | "talk"
  | "happy"
  | "worried"
  | "surprised"
  | "excited"
  | "love"
  | "dizzy";

export type MascotProps = {
  size?: number;
  mood?: MascotMood;
  look?: readonly [number, number];
  class?: string;
};

export function Mascot(props: MascotProps): JSX.Element {
  return (
    <canvas
      class={props.class ? `mascot ${props.class}` : "mascot"}
      aria-hidden="true"
      data-mood={props.mood ?? "idle"}
      style={{
        width: `${props.size ?? 84}px`,
        height: `${props.size ?? 84}px`,
      }}
    />
  );
}
