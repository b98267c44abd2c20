import type { JSX } from "solid-js";
import { getCurrentWindow } from "../core";
import { flushPending } from "../store";

// TODO: the shared widgets bring the real `Mascot` and `WindowButtons`; these
// keep their properties and class names until then.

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

export function WindowButtons(): JSX.Element {
  const win = getCurrentWindow();
  const quietly = (call: Promise<unknown>) => void call.catch(() => {});
  return (
    <div class="traffic">
      <button
        type="button"
        class="min"
        aria-label="Minimizar"
        onClick={() => quietly(win.minimize())}
      />
      <button
        type="button"
        class="max"
        aria-label="Maximizar"
        onClick={() => quietly(win.toggleMaximize())}
      />
      <button
        type="button"
        class="close"
        aria-label="Fechar"
        onClick={() => quietly(flushPending().then(() => win.close()))}
      />
    </div>
  );
}
