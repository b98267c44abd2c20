import { onCleanup } from "solid-js";
import { goHome, pendingTrash, toggleDrawer, undoTrash } from "../../store";
import { PALETTE_INPUT_ID } from "../../TopBar";
import { quietly } from "../../core";

function inTextField(target: EventTarget | null): boolean {
  return (
    target instanceof Element &&
    target.closest("input, textarea, [contenteditable]") !== null
  );
}

/**
 * The window-wide keys: Ctrl (or Meta) without Shift or Alt, plus B (drawer),
 * K (the palette's field), N (home) or Z (undo a trash, outside text fields,
 * which keep their own undo). While a trash is pending, Z is taken here and its
 * default prevented; this listener is registered before any screen's, and the
 * whiteboard skips presses whose default is prevented.
 */
export function createShortcuts(): void {
  const keydown = (event: KeyboardEvent) => {
    if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey)
      return;
    switch (event.key.toLowerCase()) {
      case "b":
        event.preventDefault();
        toggleDrawer();
        break;
      case "k": {
        const field = document.getElementById(PALETTE_INPUT_ID);
        if (!(field instanceof HTMLInputElement)) return;
        event.preventDefault();
        field.focus();
        field.select();
        break;
      }
      case "n":
        event.preventDefault();
        goHome();
        break;
      case "z":
        if (!pendingTrash() || inTextField(event.target)) return;
        event.preventDefault();
        void quietly(
          undoTrash(),
          "a failed restore leaves the session trashed; the toast is gone already",
        );
        break;
    }
  };
  window.addEventListener("keydown", keydown);
  onCleanup(() => window.removeEventListener("keydown", keydown));
}
