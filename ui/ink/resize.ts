import { createSignal, getOwner, onCleanup } from "solid-js";
import { clampPanelWidth } from "./geometry";

export type PanelResizeOptions = {
  /** The window edge the panel sits on; dragging towards the centre widens it. */
  side: () => "left" | "right";
  /** The width asked for, as stored; it is clamped to the window when read. */
  width: () => number;
  setWidth: (width: number) => void;
};

/**
 * A side panel's width, dragged by its edge: clamped to the window as the window resizes, and
 * stored as the drag goes. The listeners go with the owner.
 */
export function createPanelResize(options: PanelResizeOptions) {
  const [windowWidth, setWindowWidth] = createSignal(window.innerWidth);
  let stopDrag = () => {};

  const width = () => clampPanelWidth(options.width(), windowWidth());

  /** A press on the panel's edge: the main button drags it until released. */
  function start(event: PointerEvent): void {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = width();
    const towardsCentre = options.side() === "right" ? -1 : 1;
    const move = (moved: PointerEvent) =>
      options.setWidth(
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
    stopDrag();
    stopDrag = end;
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  }

  const onWindowResize = () => setWindowWidth(window.innerWidth);
  window.addEventListener("resize", onWindowResize);
  if (getOwner())
    onCleanup(() => {
      window.removeEventListener("resize", onWindowResize);
      stopDrag();
    });

  return { width, start };
}

export type PanelResize = ReturnType<typeof createPanelResize>;
