import { createSignal, onCleanup, type Accessor } from "solid-js";

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

/**
 * Files dragged over the window: true while they are over it. Dragged text and
 * links are left to the page. Nested elements fire enter/leave in pairs, so
 * the overlay goes only when every enter has had its leave.
 */
export function createFileDrop(
  onDrop: (files: File[]) => void,
): Accessor<boolean> {
  const [dragging, setDragging] = createSignal(false);
  let depth = 0;

  const enter = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth += 1;
    setDragging(true);
  };
  const over = (event: DragEvent) => {
    // Without this the drop never happens.
    if (carriesFiles(event)) event.preventDefault();
  };
  const leave = () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) setDragging(false);
  };
  const drop = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth = 0;
    setDragging(false);
    onDrop(Array.from(event.dataTransfer?.files ?? []));
  };

  window.addEventListener("dragenter", enter);
  window.addEventListener("dragover", over);
  window.addEventListener("dragleave", leave);
  window.addEventListener("drop", drop);
  onCleanup(() => {
    window.removeEventListener("dragenter", enter);
    window.removeEventListener("dragover", over);
    window.removeEventListener("dragleave", leave);
    window.removeEventListener("drop", drop);
  });
  return dragging;
}
