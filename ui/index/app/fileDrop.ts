import { createSignal, onCleanup, type Accessor } from "solid-js";
import {
  onShellFileDrop,
  readDroppedFile,
  type DroppedFile,
  type FileDropEvent,
} from "../../ipc";
import { isPdfFile } from "../../store";

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes("Files");
}

/**
 * A dropped file the shell could not read (gone, too large): its import fails with the shell's
 * reason, so the toast tells the learner, as for a PDF that cannot be read.
 */
function unreadable(name: string, error: unknown): File {
  const file = new File([], name, { type: "application/pdf" });
  Object.defineProperty(file, "arrayBuffer", {
    value: () => Promise.reject(error),
  });
  return file;
}

/** The dropped files the page keeps (PDFs, by name), read from the shell into File objects. */
export async function readKept(
  dropped: readonly DroppedFile[],
): Promise<File[]> {
  const kept = dropped.filter((file) =>
    isPdfFile({ name: file.name, type: "" }),
  );
  const files: File[] = [];
  for (const file of kept) {
    try {
      const bytes = await readDroppedFile(file.token);
      files.push(new File([bytes], file.name, { type: "application/pdf" }));
    } catch (error) {
      files.push(unreadable(file.name, error));
      break; // the import stops at this one
    }
  }
  return files;
}

/**
 * Files dragged over the window: true while they are over it. Dragged text and
 * links are left to the page. Nested elements fire enter/leave in pairs, so
 * the overlay goes only when every enter has had its leave. Files dragged in
 * from other programs come through the shell instead of DOM events.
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

  const fromShell = (event: FileDropEvent) => {
    if (event.type === "over") {
      setDragging(true);
      return;
    }
    depth = 0;
    setDragging(false);
    if (event.type === "drop") {
      void readKept(event.files).then((files) => {
        if (files.length > 0) onDrop(files);
      });
    }
  };
  const stopShell = onShellFileDrop(fromShell);

  window.addEventListener("dragenter", enter);
  window.addEventListener("dragover", over);
  window.addEventListener("dragleave", leave);
  window.addEventListener("drop", drop);
  onCleanup(() => {
    stopShell();
    window.removeEventListener("dragenter", enter);
    window.removeEventListener("dragover", over);
    window.removeEventListener("dragleave", leave);
    window.removeEventListener("drop", drop);
  });
  return dragging;
}
