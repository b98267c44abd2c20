import { createSignal, onCleanup, type JSX } from "solid-js";
import { Mascot, type MascotMood } from "../../mascot";

export const EXCITED_MS = 1_400;

const clamp = (value: number) => Math.max(-1, Math.min(1, value));

/** Where the mascot looks for a pointer at (x, y), seen from its centre. */
export function lookAt(
  x: number,
  y: number,
  box: { left: number; top: number; width: number; height: number },
): [number, number] {
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  return [clamp((x - cx) / 420), clamp(-(y - cy) / 320)];
}

export type HeroMascotProps = { busy: boolean; worried: boolean };

/** The home screen's mascot: it follows the pointer and answers a click. */
export function HeroMascot(props: HeroMascotProps): JSX.Element {
  const [look, setLook] = createSignal<[number, number]>([0, 0]);
  const [hover, setHover] = createSignal(false);
  const [excited, setExcited] = createSignal(false);
  let button: HTMLButtonElement | undefined;
  let excitedTimer: ReturnType<typeof setTimeout> | undefined;

  const onMove = (event: PointerEvent) => {
    if (button)
      setLook(
        lookAt(event.clientX, event.clientY, button.getBoundingClientRect()),
      );
  };
  const onLeave = () => setLook([0, 0]);
  window.addEventListener("pointermove", onMove);
  document.documentElement.addEventListener("pointerleave", onLeave);
  onCleanup(() => {
    window.removeEventListener("pointermove", onMove);
    document.documentElement.removeEventListener("pointerleave", onLeave);
    clearTimeout(excitedTimer);
  });

  const mood = (): MascotMood => {
    if (props.busy) return "thinking";
    if (excited()) return "excited";
    if (hover()) return "happy";
    if (props.worried) return "worried";
    return "idle";
  };

  return (
    <button
      ref={button}
      type="button"
      class="hero-mascot"
      tabindex="-1"
      aria-hidden="true"
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onClick={() => {
        setExcited(true);
        clearTimeout(excitedTimer);
        excitedTimer = setTimeout(() => setExcited(false), EXCITED_MS);
      }}
    >
      <Mascot size={128} mood={mood()} look={look()} />
    </button>
  );
}
