import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  inkGrid,
  inkSize,
  setInkGrid,
  setInkPenOnly,
  setInkSize,
} from "../store";
import { createInkCanvas } from "./canvas";
import { createInkInput } from "./input";
import { drag } from "./pointer.fixture";

let dispose: () => void = () => {};

/** A canvas and its input on a board at the page's origin, listening as a mounted pad does. */
function make() {
  const [open, setOpen] = createSignal(true);
  const area = document.createElement("div");
  const top = document.createElement("canvas");
  area.append(top);
  document.body.append(area);
  const made = createRoot((release) => {
    dispose = () => {
      release();
      area.remove();
    };
    const canvas = createInkCanvas();
    canvas.attach({ area, base: document.createElement("canvas"), top });
    const input = createInkInput(canvas, { open, size: () => 4 });
    input.listen(area);
    top.addEventListener("pointerdown", input.onPointerDown);
    top.addEventListener("pointermove", input.onPointerMove);
    top.addEventListener("pointerup", input.onPointerUp);
    return { canvas, input };
  });
  return { ...made, area, top, setOpen };
}

function key(key: string, init: KeyboardEventInit = {}, target?: Element) {
  const event = new KeyboardEvent("keydown", {
    key,
    bubbles: true,
    cancelable: true,
    ...init,
  });
  (target ?? document.body).dispatchEvent(event);
  return event;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  setInkSize(4);
  setInkGrid(false);
  setInkPenOnly(false);
});
afterEach(() => {
  dispose();
  vi.useRealTimers();
});

describe("createInkInput", () => {
  it("draws with the chosen tool, colour and width; a mouse's pressure is simulated", () => {
    const { canvas, input, top } = make();
    input.chooseColor("#ef4444");
    key("m");
    drag(top, [10, 10], [50, 30]);
    expect(canvas.strokes()).toMatchObject([
      { color: "#ef4444", size: 4, tool: "highlighter", simulate: true },
    ]);
    expect(canvas.strokes()[0]!.points.map(([x, y]) => [x, y])).toEqual([
      [10, 10],
      [50, 30],
    ]);
  });

  it("pans with the hand, held Space, the middle button or a finger after a pen", () => {
    const { canvas, input, top } = make();
    input.chooseTool("hand");
    expect(input.cursor()).toBe("grab");
    drag(top, [50, 50], [40, 30]);
    expect(canvas.pan()).toEqual({ x: 10, y: 20 });
    input.chooseTool("pen");
    key(" ");
    expect(input.cursor()).toBe("grab");
    drag(top, [0, 0], [10, 0]);
    document.body.dispatchEvent(
      new KeyboardEvent("keyup", { key: " ", bubbles: true }),
    );
    expect(input.cursor()).toBe("crosshair");
    drag(top, [0, 0], [0, 10], { button: 1, buttons: 4 });
    expect(canvas.pan()).toEqual({ x: 0, y: 10 });
    drag(top, [5, 5], [6, 6], { pointerType: "pen" });
    drag(top, [0, 0], [20, 0], { pointerType: "touch" });
    expect(canvas.pan()).toEqual({ x: -20, y: 10 });
    expect(canvas.count()).toBe(1);
  });

  it("the wheel pans, sideways with Shift", () => {
    const { canvas, area } = make();
    const wheel = (init: WheelEventInit) => {
      const event = new WheelEvent("wheel", { cancelable: true, ...init });
      // The test DOM's WheelEvent drops the modifier keys of its init.
      Object.defineProperty(event, "shiftKey", {
        value: init.shiftKey ?? false,
      });
      area.dispatchEvent(event);
      return event;
    };
    expect(wheel({ deltaX: 3, deltaY: 7 }).defaultPrevented).toBe(true);
    wheel({ deltaY: 10, shiftKey: true });
    expect(canvas.pan()).toEqual({ x: 13, y: 7 });
  });

  it("the eraser gesture removes what it crosses; E goes back to the tool before", () => {
    const { canvas, input, top } = make();
    drag(top, [10, 10], [10, 10]);
    drag(top, [40, 10], [40, 10]);
    key("h");
    key("e");
    expect([input.tool(), input.cursor()]).toEqual(["eraser", "cell"]);
    drag(top, [10, 10], [40, 10]);
    expect(canvas.count()).toBe(0);
    key("e");
    expect(input.tool()).toBe("hand");
    key("e");
    input.chooseColor("ink");
    expect(input.tool()).toBe("pen");
  });

  it.each([
    {
      name: "1 to 4 pick a colour",
      keys: ["2"],
      check: () => ["color", "#3b82f6"],
    },
    { name: "] widens the pen", keys: ["]"], check: () => ["size", 7] },
    { name: "G shows the grid", keys: ["g"], check: () => ["grid", true] },
  ])("$name", ({ keys, check }) => {
    const { input } = make();
    for (const each of keys) expect(key(each).defaultPrevented).toBe(true);
    const [what, value] = check();
    const now = { color: input.color(), size: inkSize(), grid: inkGrid() };
    expect(now[what as keyof typeof now]).toBe(value);
  });

  it("undo, redo and clear on their keys", () => {
    const { canvas, top } = make();
    drag(top, [10, 10], [20, 20]);
    key("z", { ctrlKey: true });
    expect(canvas.count()).toBe(0);
    key("y", { ctrlKey: true });
    expect(canvas.count()).toBe(1);
    key("Delete", { shiftKey: true });
    expect(canvas.count()).toBe(0);
  });

  it("leaves keys alone while closed, in a text field, or claimed by the window", () => {
    const { canvas, top, setOpen } = make();
    drag(top, [10, 10], [20, 20]);
    const field = document.createElement("textarea");
    document.body.append(field);
    const claim = (event: KeyboardEvent) => event.preventDefault();
    expect(key("z", { ctrlKey: true }, field).defaultPrevented).toBe(false);
    document.addEventListener("keydown", claim);
    key("z", { ctrlKey: true });
    document.removeEventListener("keydown", claim);
    setOpen(false);
    expect(key("z", { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(canvas.count()).toBe(1);
    field.remove();
  });

  it("a press on the board takes the focus from a text field", () => {
    const { top } = make();
    const field = document.createElement("textarea");
    document.body.append(field);
    field.focus();
    drag(top, [10, 10], [20, 20]);
    expect(document.activeElement).not.toBe(field);
    field.remove();
  });

  it("disposal lets go of the window's keys and the board's wheel", () => {
    const fromWindow = vi.spyOn(window, "removeEventListener");
    const { area } = make();
    const fromBoard = vi.spyOn(area, "removeEventListener");
    dispose();
    expect(fromWindow.mock.calls.map(([name]) => name)).toEqual(
      expect.arrayContaining(["keydown", "keyup", "blur"]),
    );
    expect(fromBoard.mock.calls.map(([name]) => name)).toContain("wheel");
  });
});
