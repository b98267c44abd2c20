import { createMemo, createSignal, getOwner, onCleanup } from "solid-js";
import {
  inkGrid,
  inkPenOnly,
  inkPressure,
  inkSize,
  setInkGrid,
  setInkSize,
} from "../store";
import type { InkCanvas } from "./canvas";
import {
  gestureOf,
  INK_COLORS,
  keyAction,
  nextSize,
  pointPressure,
  type InkPoint,
  type InkTool,
} from "./geometry";

export type InkInputOptions = {
  /** Keys reach the pad only while it is open. */
  open: () => boolean;
  /** The pen width new strokes take. */
  size: () => number;
};

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    target.isContentEditable
  );
}

function samples(event: PointerEvent): PointerEvent[] {
  const coalesced = event.getCoalescedEvents?.() ?? [];
  return coalesced.length > 0 ? coalesced : [event];
}

/**
 * What the learner does to the whiteboard: the tool and colour chosen, pointer gestures (draw,
 * erase, pan), the wheel and the pad's keys, turned into changes of the canvas.
 */
export function createInkInput(canvas: InkCanvas, options: InkInputOptions) {
  const [tool, setTool] = createSignal<InkTool>("pen");
  const [color, setColor] = createSignal("ink");
  const [gesture, setGesture] = createSignal<"pan" | "erase" | null>(null);
  const [spaceHeld, setSpaceHeld] = createSignal(false);
  let toolBefore: InkTool = "pen";
  // Once a pen has touched the board, a finger pans instead of drawing (palm rejection).
  let penUsed = false;
  let panStart = { x: 0, y: 0, pointerX: 0, pointerY: 0 };

  const cursor = createMemo(() => {
    if (gesture() === "pan" || tool() === "hand" || spaceHeld()) return "grab";
    if (gesture() === "erase" || tool() === "eraser") return "cell";
    return "crosshair";
  });

  function chooseTool(next: InkTool): void {
    if (next === tool()) return;
    toolBefore = tool();
    setTool(next);
  }
  /** The eraser, or pressed again the tool before it. */
  function toggleEraser(): void {
    if (tool() === "eraser")
      setTool(toolBefore === "eraser" ? "pen" : toolBefore);
    else chooseTool("eraser");
  }
  /** A colour takes a drawing tool: from the eraser or the hand it goes back to the pen. */
  function chooseColor(id: string): void {
    setColor(id);
    if (tool() === "eraser" || tool() === "hand") chooseTool("pen");
  }
  function toggleGrid(): void {
    setInkGrid(!inkGrid());
    canvas.redraw();
  }

  const point = (event: PointerEvent): InkPoint => {
    const { x, y } = canvas.boardPoint(event);
    return [
      x,
      y,
      pointPressure(event.pointerType, event.pressure, inkPressure()),
    ];
  };

  function onPointerDown(event: PointerEvent): void {
    if (event.pointerType === "pen") penUsed = true;
    // Drawing leaves the composer, so the pad's keys work at once.
    if (isEditable(document.activeElement))
      (document.activeElement as HTMLElement).blur();
    const kind = gestureOf({
      button: event.button,
      buttons: event.buttons,
      pointerType: event.pointerType,
      shiftKey: event.shiftKey,
      tool: tool(),
      spaceHeld: spaceHeld(),
      penOnly: inkPenOnly(),
      penUsed,
    });
    if (kind === "none") return;
    event.preventDefault();
    (event.currentTarget as Element | null)?.setPointerCapture?.(
      event.pointerId,
    );
    if (kind === "pan") {
      const pan = canvas.pan();
      panStart = {
        x: pan.x,
        y: pan.y,
        pointerX: event.clientX,
        pointerY: event.clientY,
      };
      setGesture("pan");
    } else if (kind === "erase") {
      canvas.startErase();
      setGesture("erase");
      canvas.eraseAt(canvas.boardPoint(event));
    } else {
      canvas.startStroke({
        points: [point(event)],
        color: color(),
        size: options.size(),
        tool: tool() === "highlighter" ? "highlighter" : "pen",
        simulate: event.pointerType !== "pen" && inkPressure(),
      });
    }
  }

  function onPointerMove(event: PointerEvent): void {
    if (gesture() === "pan") {
      canvas.panTo({
        x: panStart.x - (event.clientX - panStart.pointerX),
        y: panStart.y - (event.clientY - panStart.pointerY),
      });
      return;
    }
    if (gesture() === "erase") {
      for (const sample of samples(event))
        canvas.eraseAt(canvas.boardPoint(sample));
      return;
    }
    if (!canvas.drawing()) return;
    canvas.extendStroke(samples(event).map(point));
  }

  function onPointerUp(): void {
    setGesture(null);
    canvas.endStroke();
  }

  function onWheel(event: WheelEvent): void {
    event.preventDefault();
    const pan = canvas.pan();
    if (event.shiftKey) canvas.panTo({ x: pan.x + event.deltaY, y: pan.y });
    else canvas.panTo({ x: pan.x + event.deltaX, y: pan.y + event.deltaY });
  }

  function onKeyDown(event: KeyboardEvent): void {
    // The window's own shortcuts (a pending trash's Ctrl+Z) run first and claim the key.
    if (!options.open() || event.defaultPrevented || isEditable(event.target))
      return;
    const action = keyAction(event);
    if (!action) return;
    event.preventDefault();
    switch (action.kind) {
      case "undo":
        return canvas.undo();
      case "redo":
        return canvas.redo();
      case "space":
        setSpaceHeld(true);
        return;
      case "tool":
        return chooseTool(action.tool);
      case "eraser":
        return toggleEraser();
      case "color":
        return chooseColor(INK_COLORS[action.index]!.id);
      case "size":
        return setInkSize(nextSize(inkSize(), action.direction));
      case "grid":
        return toggleGrid();
      case "clear":
        return canvas.clear();
    }
  }
  const onKeyUp = (event: KeyboardEvent) => {
    if (event.key === " ") setSpaceHeld(false);
  };
  const onBlur = () => setSpaceHeld(false);

  /** Takes the board's wheel and the window's keys until the owner is disposed. */
  function listen(board: HTMLElement): void {
    // Not passive: the wheel pans the board instead of scrolling the page.
    board.addEventListener("wheel", onWheel, { passive: false });
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", onBlur);
    if (getOwner())
      onCleanup(() => {
        board.removeEventListener("wheel", onWheel);
        window.removeEventListener("keydown", onKeyDown);
        window.removeEventListener("keyup", onKeyUp);
        window.removeEventListener("blur", onBlur);
      });
  }

  return {
    tool,
    color,
    cursor,
    chooseTool,
    toggleEraser,
    chooseColor,
    toggleGrid,
    onPointerDown,
    onPointerMove,
    onPointerUp,
    listen,
  };
}

export type InkInput = ReturnType<typeof createInkInput>;
