// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  clampPanelWidth,
  commitStroke,
  eraseAt,
  EXPORT_LIMIT,
  exportSize,
  gestureOf,
  gridLines,
  keyAction,
  nextSize,
  outlinePath,
  pointPressure,
  StrokeHistory,
  strokeBox,
  UNDO_LIMIT,
  unionBox,
  validPenSize,
  validSide,
  type Box,
  type GestureInput,
  type InkStroke,
  type KeyInput,
} from "./geometry";

function stroke(points: [number, number][], size = 4): InkStroke {
  return commitStroke({
    points: points.map(([x, y]) => [x, y, 0.5]),
    color: "ink",
    size,
    tool: "pen",
    simulate: true,
  });
}

describe("export size", () => {
  it.each<[string, Box, number, number]>([
    ["small boxes double", [0, 0, 100, 50], 296, 196],
    ["a 3,000 px wide box fits the limit", [0, 0, 3000, 200], 1600, 131],
    ["a tall box fits the limit on its height", [0, 0, 100, 2000], 116, 1600],
  ])("%s", (_name, box, width, height) => {
    const size = exportSize(box);
    expect([size.width, size.height]).toEqual([width, height]);
  });

  it("a straight 300 × 100 stroke at width 4 exports as 752 × 352", () => {
    const line = stroke([
      [10, 20],
      [310, 120],
    ]);
    const size = exportSize(line.box!);
    expect([size.width, size.height]).toEqual([752, 352]);
  });

  // ceil(w × (1600 / w)) rounds up to 1601 for some widths (1060, 1093, 1161, …).
  it("never exceeds the limit on the long side for any width from 1 to 4,000 px", () => {
    const over: number[] = [];
    for (let side = 1; side <= 4000; side++) {
      const box: Box = [0, 0, side - 48, Math.floor((side - 48) / 3)];
      const wide = exportSize(box);
      const tall = exportSize([box[1], box[0], box[3], box[2]]);
      if (
        Math.max(wide.width, wide.height, tall.width, tall.height) >
        EXPORT_LIMIT
      )
        over.push(side);
      if (
        side > 800 &&
        (wide.width !== EXPORT_LIMIT || tall.height !== EXPORT_LIMIT)
      )
        over.push(-side);
    }
    expect(over).toEqual([]);
  });

  it("the union box spans every stroke, and none is nothing", () => {
    expect(
      unionBox([
        [0, 5, 10, 10],
        [-4, 0, 3, 20],
      ]),
    ).toEqual([-4, 0, 10, 20]);
    expect(unionBox([])).toBeNull();
  });
});

describe("strokes", () => {
  it("a single tap commits a dot with a path and a box", () => {
    const dot = stroke([[50, 60]]);
    expect(dot.path).toMatch(/^M.*Z$/);
    expect(dot.box).toEqual([36, 46, 64, 74]);
  });

  it("the box widens the points by 3.5 × size", () => {
    expect(
      strokeBox(
        [
          [0, 0, 1],
          [10, 4, 1],
        ],
        2,
      ),
    ).toEqual([-7, -7, 17, 11]);
  });

  it("the outline path curves through midpoints and closes", () => {
    expect(outlinePath([[0, 0]])).toBe("");
    expect(
      outlinePath([
        [0, 0],
        [10, 0],
        [10, 10],
      ]),
    ).toBe("M0 0Q10 0 10 5Q10 10 5 5Z");
  });

  it("grid lines move with the pan, on half pixels", () => {
    expect(gridLines(0, 60)).toEqual([0.5, 28.5, 56.5]);
    expect(gridLines(10, 60)).toEqual([18.5, 46.5]);
    expect(gridLines(-10, 60)).toEqual([10.5, 38.5]);
  });
});

describe("eraser", () => {
  const near = stroke([
    [0, 0],
    [40, 0],
  ]);
  const far = stroke([[200, 200]]);

  it("removes strokes with a point within reach", () => {
    expect(eraseAt([near, far], 40, 13)).toEqual([far]);
    expect(eraseAt([near, far], 200, 213)).toEqual([near]);
  });

  it("keeps the same list when it hits nothing", () => {
    const list = [near, far];
    // Inside the widened box but farther than 10 + size from every point.
    expect(eraseAt(list, 20, 15)).toBe(list);
    expect(eraseAt(list, 100, 100)).toBe(list);
  });
});

describe("history", () => {
  it("keeps at most 200 snapshots, dropping the oldest", () => {
    const history = new StrokeHistory();
    const a = stroke([[1, 1]]);
    let list: InkStroke[] = [];
    for (let i = 0; i <= UNDO_LIMIT; i++) {
      history.snapshot(list);
      list = [...list, a];
    }
    expect(history.depth).toBe(UNDO_LIMIT);
    let last: readonly InkStroke[] = list;
    while (history.canUndo) last = history.undo(last)!;
    // The empty first snapshot went: the oldest left holds one stroke.
    expect(last).toHaveLength(1);
  });

  it("a new snapshot after an undo empties the redo stack", () => {
    const history = new StrokeHistory();
    const a = stroke([[1, 1]]);
    history.snapshot([]);
    const back = history.undo([a]);
    expect(back).toEqual([]);
    expect(history.canRedo).toBe(true);
    expect(history.redo(back!)).toEqual([a]);
    history.undo([a]);
    history.snapshot([]);
    expect(history.canRedo).toBe(false);
  });

  it("one snapshot before an eraser drag undoes all five removals", () => {
    const history = new StrokeHistory();
    const five = [0, 1, 2, 3, 4].map((i) => stroke([[i * 10, 0]]));
    let list: readonly InkStroke[] = five;
    history.snapshot(list);
    for (let x = 0; x <= 40; x += 10) list = eraseAt(list, x, 0);
    expect(list).toEqual([]);
    expect(history.undo(list)).toEqual(five);
    expect(history.canUndo).toBe(false);
  });
});

describe("widths and stored preferences", () => {
  it.each<[string, number, -1 | 1, number]>([
    ["4 up", 4, 1, 7],
    ["7 up stops", 7, 1, 7],
    ["4 down", 4, -1, 2.5],
    ["2.5 down stops", 2.5, -1, 2.5],
    ["a width not in the list counts from 4", 5, 1, 7],
  ])("%s", (_name, from, direction, to) => {
    expect(nextSize(from, direction)).toBe(to);
  });

  it("clamps stored values of the right type out of range", () => {
    expect(validPenSize(5)).toBe(4);
    expect(validPenSize(7)).toBe(7);
    expect(validSide("top")).toBe("right");
    expect(validSide("left")).toBe("left");
    expect(clampPanelWidth(5000, 1280)).toBe(960);
    expect(clampPanelWidth(100, 1280)).toBe(320);
    expect(clampPanelWidth(Number.NaN, 1280)).toBe(320);
    expect(clampPanelWidth(500, 1280)).toBe(500);
  });

  it("pressure is the pen's own, else fixed", () => {
    expect(pointPressure("pen", 0.8, true)).toBe(0.8);
    expect(pointPressure("pen", 0, true)).toBe(0.05);
    expect(pointPressure("pen", 0.8, false)).toBe(0.5);
    expect(pointPressure("mouse", 0.8, true)).toBe(0.5);
  });
});

describe("gestures", () => {
  const base: GestureInput = {
    button: 0,
    buttons: 1,
    pointerType: "mouse",
    shiftKey: false,
    tool: "pen",
    spaceHeld: false,
    penOnly: false,
    penUsed: false,
  };
  it.each<[string, Partial<GestureInput>, string]>([
    ["a mouse draws", {}, "draw"],
    ["a finger draws before any pen", { pointerType: "touch" }, "draw"],
    [
      "a finger pans once a pen was used",
      { pointerType: "touch", penUsed: true },
      "pan",
    ],
    [
      "a finger pans in pen-only mode",
      { pointerType: "touch", penOnly: true },
      "pan",
    ],
    ["the middle button pans", { button: 1, buttons: 4 }, "pan"],
    ["Shift-drag with a mouse pans", { shiftKey: true }, "pan"],
    ["Shift with a pen draws", { shiftKey: true, pointerType: "pen" }, "draw"],
    ["the hand tool pans", { tool: "hand" }, "pan"],
    ["held Space pans", { spaceHeld: true }, "pan"],
    ["the right button does nothing", { button: 2, buttons: 2 }, "none"],
    ["the eraser tool erases", { tool: "eraser" }, "erase"],
    [
      "the pen's eraser button erases",
      { button: 5, buttons: 32, pointerType: "pen" },
      "erase",
    ],
    ["the eraser tip erases", { buttons: 32, pointerType: "pen" }, "erase"],
  ])("%s", (_name, change, gesture) => {
    expect(gestureOf({ ...base, ...change })).toBe(gesture);
  });
});

describe("keys", () => {
  const press = (key: string, extra: Partial<KeyInput> = {}) =>
    keyAction({
      key,
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      shiftKey: false,
      repeat: false,
      ...extra,
    });

  it.each<[string, string, Partial<KeyInput>, unknown]>([
    ["Ctrl+Z undoes", "z", { ctrlKey: true }, { kind: "undo" }],
    ["Meta+Z undoes", "z", { metaKey: true }, { kind: "undo" }],
    [
      "Ctrl+Shift+Z redoes",
      "Z",
      { ctrlKey: true, shiftKey: true },
      { kind: "redo" },
    ],
    ["Ctrl+Y redoes", "y", { ctrlKey: true }, { kind: "redo" }],
    ["other Ctrl keys are left", "b", { ctrlKey: true }, null],
    ["Alt keys are left", "p", { altKey: true }, null],
    ["B is the pen", "b", {}, { kind: "tool", tool: "pen" }],
    ["M is the highlighter", "M", {}, { kind: "tool", tool: "highlighter" }],
    ["E toggles the eraser", "e", {}, { kind: "eraser" }],
    ["3 is the third colour", "3", {}, { kind: "color", index: 2 }],
    ["5 is nothing", "5", {}, null],
    ["] repeats", "]", { repeat: true }, { kind: "size", direction: 1 }],
    ["a repeated G is ignored", "g", { repeat: true }, null],
    ["Shift+Delete clears", "Delete", { shiftKey: true }, { kind: "clear" }],
    ["Delete alone is nothing", "Delete", {}, null],
    ["Space holds the pan", " ", {}, { kind: "space" }],
  ])("%s", (_name, key, extra, action) => {
    expect(press(key, extra)).toEqual(action);
  });
});
