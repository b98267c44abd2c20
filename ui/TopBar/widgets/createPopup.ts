import {
  createEffect,
  createSignal,
  onCleanup,
  type Accessor,
  type Setter,
} from "solid-js";

export type Popup = {
  open: Accessor<boolean>;
  setOpen: Setter<boolean>;
  toggle: () => void;
  ref: (element: HTMLElement) => void;
};

/**
 * Open state of a pop-up: while open, a press outside the registered element or
 * Escape closes it. The listeners exist only while it is open.
 */
export function createPopup(): Popup {
  const [open, setOpen] = createSignal(false);
  let container: HTMLElement | undefined;

  const onPointerDown = (event: PointerEvent) => {
    if (
      container &&
      event.target instanceof Node &&
      container.contains(event.target)
    )
      return;
    setOpen(false);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") setOpen(false);
  };

  createEffect(() => {
    if (!open()) return;
    // Capture: a press that a child stops from bubbling still closes the pop-up.
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    onCleanup(() => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
    });
  });

  return {
    open,
    setOpen,
    toggle: () => setOpen((value) => !value),
    ref: (element) => {
      container = element;
    },
  };
}
