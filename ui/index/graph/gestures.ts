// The pointer and the wheel over the graph's canvas: a press on an idea drags it, a press
// elsewhere pans, a press that does not move selects; the wheel zooms at the pointer.
import {
  hitTest,
  movedPastClick,
  toWorld,
  zoomAt,
  type Layout,
} from "./layout";
import { LABELS_ABOVE_ZOOM } from "./draw";
import type { GraphPicture } from "./picture";

const DRAG_HEAT = 0.3;

export type GraphGestures = {
  onPointerDown(e: PointerEvent): void;
  onPointerMove(e: PointerEvent): void;
  onPointerUp(): void;
  onPointerCancel(): void;
  onPointerLeave(): void;
  onWheel(e: WheelEvent): void;
};

export function makeGraphGestures(
  canvas: HTMLCanvasElement,
  picture: GraphPicture,
  layout: () => Layout | null,
  select: (id: string | null) => void,
): GraphGestures {
  const { view, input } = picture;

  const pointerAt = (e: { clientX: number; clientY: number }) => {
    const box = canvas.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };

  return {
    onPointerDown(e) {
      const current = layout();
      if (!current || e.button !== 0) return;
      try {
        canvas.setPointerCapture(e.pointerId);
      } catch {
        // A pointer the page never saw cannot be captured; the gesture works without.
      }
      const at = pointerAt(e);
      input.gesture = {
        node: hitTest(current.nodes, toWorld(view, at.x, at.y), view.k),
        pressX: e.clientX,
        pressY: e.clientY,
        panX: view.panX,
        panY: view.panY,
        moved: false,
      };
    },

    onPointerMove(e) {
      const current = layout();
      if (!current) return;
      const gesture = input.gesture;
      if (gesture) {
        const dx = e.clientX - gesture.pressX;
        const dy = e.clientY - gesture.pressY;
        if (!gesture.moved && movedPastClick(dx, dy)) gesture.moved = true;
        if (!gesture.moved) return;
        if (gesture.node) {
          const at = pointerAt(e);
          const world = toWorld(view, at.x, at.y);
          gesture.node.x = world.x;
          gesture.node.y = world.y;
          // The idea follows the pointer every frame, even while the worker's step is out.
          picture.dragged();
          picture.reheat(DRAG_HEAT);
        } else {
          view.panX = gesture.panX + dx;
          view.panY = gesture.panY + dy;
          picture.requestDraw();
        }
        return;
      }
      const at = pointerAt(e);
      input.pointer = at;
      const hit = hitTest(current.nodes, toWorld(view, at.x, at.y), view.k);
      const id = hit?.node.id ?? null;
      const changed = id !== input.hovered;
      if (changed) {
        input.hovered = id;
        canvas.style.cursor = id === null ? "grab" : "pointer";
      }
      // The labels near the pointer follow it, once zoomed in far enough to have labels.
      if (changed || view.k > LABELS_ABOVE_ZOOM) picture.requestDraw();
    },

    onPointerUp() {
      const ended = input.gesture;
      if (!ended) return;
      input.gesture = null;
      if (!ended.moved) select(ended.node?.node.id ?? null);
      picture.requestDraw();
    },

    onPointerCancel() {
      input.gesture = null;
      picture.requestDraw();
    },

    onPointerLeave() {
      input.pointer = null;
      if (input.gesture || input.hovered === null) return;
      input.hovered = null;
      picture.requestDraw();
    },

    onWheel(e) {
      e.preventDefault();
      const at = pointerAt(e);
      Object.assign(
        view,
        zoomAt(view, e.deltaY, at.x - view.width / 2, at.y - view.height / 2),
      );
      picture.requestDraw();
    },
  };
}
