// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  CELL_DARK,
  CELL_LIGHT,
  makeMascotParams,
  mascotTargets,
  renderCells,
  type MascotPose,
} from "./mascotCells";
import { makeMascotState, mascotPose } from "./mascotMotion";

const STILL: MascotPose = {
  yaw: 0,
  pitch: 0,
  roll: 0,
  bob: 0,
  shiftX: 0,
  shiftY: 0,
  eyes: "idle",
};

/** The cells of a rectangle as lines of "#" (light) and "." (anything else). */
function picture(
  cells: Uint8Array,
  n: number,
  rows: [number, number],
  columns: [number, number],
): string[] {
  const lines: string[] = [];
  for (let i = rows[0]; i <= rows[1]; i++) {
    let line = "";
    for (let j = columns[0]; j <= columns[1]; j++) {
      line += cells[i * n + j] === CELL_LIGHT ? "#" : ".";
    }
    lines.push(line);
  }
  return lines;
}

describe("makeMascotParams", () => {
  it.each([
    [64, 1, 64, 3, 0.117188, true],
    [84, 1, 84, 4, 0.119048, true],
    [96, 2, 48, 2, 0.104167, false],
    [104, 2, 52, 2, 0.096154, false],
    [128, 2, 64, 3, 0.117188, true],
  ])(
    "size %i: cell %i, %i cells, %i cells per eye pixel",
    (size, cell, cells, k, m, grid) => {
      const params = makeMascotParams(size);
      expect([
        params.cell,
        params.cells,
        params.eyeCells,
        params.gridLines,
      ]).toEqual([cell, cells, k, grid]);
      expect(params.eyePixel).toBeCloseTo(m, 5);
    },
  );
});

describe("renderCells", () => {
  // At size 84 an eye pixel is 4 × 4 cells, its right column and bottom row a
  // dark grid line. Idle eyes: bitmap columns 2–3 and 9–10, rows 1–5, which
  // fall on cells 24–31 and 52–59 across and 34–53 down.
  const EYE = ["###.###.", "###.###.", "###.###.", "........"];
  const GAP = ".".repeat(20);
  const IDLE_EYES = [
    ".".repeat(38),
    ...Array.from({ length: 5 }, () =>
      EYE.map((line) => `.${line}${GAP}${line}.`),
    ).flat(),
    ".".repeat(38),
  ];

  it("draws the idle eyes at size 84 as two 2 × 5 blocks with grid lines", () => {
    const params = makeMascotParams(84);
    // The pose of a still mascot under reduced motion, whatever its clock.
    const state = makeMascotState("idle", () => 0.37);
    const pose = mascotPose(state, [0, 0], true);
    expect(pose).toEqual(STILL);
    const cells = renderCells(params, pose);
    expect(picture(cells, 84, [33, 54], [23, 60])).toEqual(IDLE_EYES);
  });

  it("keeps the visor around the eyes dark and leaves the corners empty", () => {
    const cells = renderCells(makeMascotParams(84), STILL);
    expect(cells[33 * 84 + 40]).toBe(CELL_DARK);
    expect(cells[0]).toBe(0);
    expect(cells[84 * 84 - 1]).toBe(0);
  });

  it("draws no grid lines at size 96: each eye pixel is a solid 2 × 2 block", () => {
    const cells = renderCells(makeMascotParams(96), STILL);
    const dots = ".".repeat(20);
    expect(picture(cells, 48, [19, 30], [14, 33])).toEqual([
      dots,
      ...Array.from({ length: 10 }, () => ".####..........####."),
      dots,
    ]);
  });

  // The right eye, away from the glint at the visor's upper left.
  function rightEye(
    pose: MascotPose,
    rows: [number, number],
    columns: [number, number],
  ) {
    return picture(renderCells(makeMascotParams(84), pose), 84, rows, columns);
  }

  it.each([
    ["two columns to the right", { shiftX: 2 }, [33, 54], [59, 68]],
    ["two columns to the left", { shiftX: -2 }, [33, 54], [43, 52]],
    ["one row up", { shiftY: 1 }, [29, 50], [51, 60]],
    ["one row down", { shiftY: -1 }, [37, 58], [51, 60]],
  ] as const)(
    "moves the eye pattern %s inside the visor",
    (_, shift, rows, columns) => {
      const still = rightEye(STILL, [33, 54], [51, 60]);
      expect(still.filter((line) => line.includes("#"))).toHaveLength(15);
      expect(rightEye({ ...STILL, ...shift }, [...rows], [...columns])).toEqual(
        still,
      );
    },
  );
});

describe("mascotTargets", () => {
  it("turns towards the look: 0.42 rad of yaw and two eye columns for a look to the right", () => {
    expect(mascotTargets(3, "idle", [1, 0], true)).toMatchObject({
      yaw: 0.42,
      pitch: 0,
      roll: 0,
      bob: 0,
      shiftX: 2,
      shiftY: 0,
    });
  });

  it("lifts the head and the eyes for a look upwards", () => {
    expect(mascotTargets(3, "idle", [0, 1], true)).toMatchObject({
      pitch: 0.3,
      shiftY: 1,
    });
    expect(mascotTargets(3, "idle", [0, -1], true)).toMatchObject({
      pitch: -0.3,
      shiftY: -1,
    });
  });

  it("adds the sway and the bob only when motion is allowed", () => {
    const t = 2;
    const moving = mascotTargets(t, "idle", [1, 0], false);
    expect(moving.yaw).toBeCloseTo(0.42 + 0.08 * Math.sin(0.45 * t), 12);
    expect(moving.bob).toBeCloseTo(0.035 * Math.sin(1.6 * t), 12);
  });

  it.each([
    ["worried", { pitch: -0.12, roll: -0.09 }],
    ["surprised", { pitch: 0.1, roll: 0 }],
    ["thinking", { pitch: 0.12, roll: 0.1 }],
  ] as const)("gives %s its own posture", (mood, posture) => {
    const target = mascotTargets(0, mood, [0, 0], true);
    expect(target.pitch).toBeCloseTo(posture.pitch, 12);
    expect(target.roll).toBeCloseTo(posture.roll, 12);
  });
});
