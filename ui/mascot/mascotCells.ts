// The mascot's head as pixel art: one ray per cell into three ellipsoids, the
// hit shaded by a fixed light and a rim term, then dithered to two colours. A
// dark visor on the front shows the mood's eye bitmap. Pure: no canvas here.

export type MascotMood =
  | "idle"
  | "blink"
  | "wink"
  | "thinking"
  | "talk"
  | "happy"
  | "worried"
  | "surprised"
  | "excited"
  | "love"
  | "dizzy";

export type MascotLook = readonly [lx: number, ly: number];

// Rows of 15 characters, row 1 on top; only the middle 13 are drawn.
export const EYE_BITMAPS: Readonly<Record<MascotMood, readonly string[]>> = {
  idle: [
    "...............",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...............",
  ],
  blink: [
    "...............",
    "...............",
    "...............",
    "...............",
    "..####...####..",
    "...............",
    "...............",
  ],
  wink: [
    "...............",
    "..........##...",
    "...##.....##...",
    "..#..#....##...",
    "..#..#....##...",
    "..........##...",
    "...............",
  ],
  thinking: [
    "...............",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...............",
    "...............",
    "...............",
  ],
  talk: [
    "...............",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...............",
  ],
  happy: [
    "...............",
    "...............",
    "...##.....##...",
    "..#..#...#..#..",
    "..#..#...#..#..",
    "...............",
    "...............",
  ],
  worried: [
    "...............",
    "....#.....#....",
    "...##.....##...",
    "...##.....##...",
    "...##.....##...",
    "...............",
    "...............",
  ],
  surprised: [
    "...............",
    "..####...####..",
    "..#..#...#..#..",
    "..#..#...#..#..",
    "..#..#...#..#..",
    "..####...####..",
    "...............",
  ],
  excited: [
    "...............",
    "..#.........#..",
    "...##.....##...",
    ".....#...#.....",
    "...##.....##...",
    "..#.........#..",
    "...............",
  ],
  love: [
    ".....##.##.....",
    "....#######....",
    "....#######....",
    ".....#####.....",
    "......###......",
    ".......#.......",
    "...............",
  ],
  dizzy: [
    "...............",
    ".#...#...#...#.",
    "..#.#.....#.#..",
    "...#.......#...",
    "..#.#.....#.#..",
    ".#...#...#...#.",
    "...............",
  ],
};

export const EYE_COLUMNS = 13;
export const EYE_ROWS = 7;

/** Whether the eye pixel at (row, column) of the 7 × 13 grid is lit. */
export function eyeLit(mood: MascotMood, row: number, column: number): boolean {
  if (row < 0 || row >= EYE_ROWS || column < 0 || column >= EYE_COLUMNS) {
    return false;
  }
  return EYE_BITMAPS[mood][row]![column + 1] === "#";
}

type Vec = [number, number, number];

export type MascotBody = { centre: Vec; radii: Vec };

// Object space: x right, y up, z towards the viewer. The head, then the pods.
export const MASCOT_BODIES: readonly MascotBody[] = [
  { centre: [0, 0, 0], radii: [1, 0.9, 0.93] },
  { centre: [-0.97, -0.02, -0.03], radii: [0.17, 0.36, 0.36] },
  { centre: [0.97, -0.02, -0.03], radii: [0.17, 0.36, 0.36] },
];

function normalise(v: Vec): Vec {
  const length = Math.hypot(v[0], v[1], v[2]);
  return [v[0] / length, v[1] / length, v[2] / length];
}

/** Fixed relative to the viewer. */
export const MASCOT_LIGHT: Vec = normalise([-0.5, 0.55, 0.72]);

export const MASCOT_DITHER: readonly (readonly number[])[] = [
  [0, 8, 2, 10],
  [12, 4, 14, 6],
  [3, 11, 1, 9],
  [15, 7, 13, 5],
];

export const MASCOT_LIGHT_COLOUR = "#f2f1ed";
export const MASCOT_DARK_COLOUR = "#0c0c0d";

export const MASCOT_FRAME_MS = 1000 / 15;

/** Cell values of `renderCells`. */
export const CELL_EMPTY = 0;
export const CELL_DARK = 1;
export const CELL_LIGHT = 2;

export type MascotParams = {
  /** CSS px of the square canvas. */
  size: number;
  /** CSS px per cell. */
  cell: number;
  /** Cells per side. */
  cells: number;
  /** CSS px left over around the cells, on each side. */
  margin: number;
  /** CSS px per object unit. */
  scale: number;
  /** Cells per eye pixel. */
  eyeCells: number;
  /** Object units per eye pixel. */
  eyePixel: number;
  /** Dark lines between eye pixels. */
  gridLines: boolean;
  /** The visor's half-width and half-height. */
  visorWidth: number;
  visorHeight: number;
};

export function makeMascotParams(size: number): MascotParams {
  const cell = size >= 90 ? 2 : 1;
  const cells = Math.floor(size / cell);
  const margin = (size - cells * cell) / 2;
  const scale = 0.4 * size;
  const span = cell / scale;
  const eyeCells = Math.max(1, Math.round(0.105 / span));
  const fits = eyeCells * span >= 0.08 && eyeCells * span <= 0.125;
  const eyePixel = fits ? eyeCells * span : 0.105;
  return {
    size,
    cell,
    cells,
    margin,
    scale,
    eyeCells,
    eyePixel,
    gridLines: eyeCells >= 3 && fits,
    visorWidth: (EYE_COLUMNS * eyePixel) / 2 / 0.88,
    visorHeight: (EYE_ROWS * eyePixel) / 2 / 0.88,
  };
}

/** Where the head points and how the eyes sit, for one frame. */
export type MascotPose = {
  yaw: number;
  pitch: number;
  roll: number;
  bob: number;
  /** Eye pattern shift in eye pixels: columns to the right, rows. */
  shiftX: number;
  shiftY: number;
  /** The bitmap shown in the visor. */
  eyes: MascotMood;
};

/** The pose a mood aims for at clock `t` (seconds), before smoothing. */
export function mascotTargets(
  t: number,
  mood: MascotMood,
  look: MascotLook,
  reduced: boolean,
): Omit<MascotPose, "eyes"> {
  const [lx, ly] = look;
  let yaw = 0.42 * lx;
  let pitch = 0.3 * ly;
  let roll = 0;
  let bob = 0.035 * Math.sin(1.6 * t);
  let shiftX = Math.round(1.6 * lx);
  // Eye rows count downwards and the row read is `row + shiftY`, so a positive
  // shift draws the pattern higher: the eyes follow an upward look the way
  // the columns follow a look to the right.
  const shiftY = Math.round(1.2 * ly);
  switch (mood) {
    case "thinking": {
      const w = Math.sin(1.3 * t);
      yaw += 0.22 * w;
      pitch += 0.12;
      roll = 0.1;
      shiftX += Math.round(1.6 * w);
      break;
    }
    case "talk":
      pitch += 0.05 * Math.sin(7 * t);
      bob = 0.04 * Math.sin(3.2 * t);
      break;
    case "happy":
      bob = 0.07 * Math.abs(Math.sin(3.4 * t)) - 0.02;
      roll = 0.07 * Math.sin(2.2 * t);
      break;
    case "excited":
      bob = 0.07 * Math.abs(Math.sin(6 * t)) - 0.02;
      roll = 0.07 * Math.sin(2.2 * t);
      break;
    case "worried":
      pitch -= 0.12;
      roll = -0.09;
      break;
    case "surprised":
      pitch += 0.1;
      break;
    case "love":
      roll = 0.1 * Math.sin(1.8 * t);
      break;
    case "dizzy":
      roll = 0.16 * Math.sin(3 * t);
      yaw += 0.12 * Math.cos(3 * t);
      break;
    default:
      break;
  }
  if (reduced) {
    bob = 0;
  } else {
    yaw += 0.08 * Math.sin(0.45 * t); // a slow sway
  }
  return { yaw, pitch, roll, bob, shiftX, shiftY };
}

type Mat = [Vec, Vec, Vec];

function multiply(a: Mat, b: Mat): Mat {
  const row = (i: number): Vec => [
    a[i]![0] * b[0][0] + a[i]![1] * b[1][0] + a[i]![2] * b[2][0],
    a[i]![0] * b[0][1] + a[i]![1] * b[1][1] + a[i]![2] * b[2][1],
    a[i]![0] * b[0][2] + a[i]![1] * b[1][2] + a[i]![2] * b[2][2],
  ];
  return [row(0), row(1), row(2)];
}

// R = Rz(roll) · Ry(yaw) · Rx(−pitch).
function orientation(pose: MascotPose): Mat {
  const [cz, sz] = [Math.cos(pose.roll), Math.sin(pose.roll)];
  const [cy, sy] = [Math.cos(pose.yaw), Math.sin(pose.yaw)];
  const [cx, sx] = [Math.cos(-pose.pitch), Math.sin(-pose.pitch)];
  const rz: Mat = [
    [cz, -sz, 0],
    [sz, cz, 0],
    [0, 0, 1],
  ];
  const ry: Mat = [
    [cy, 0, sy],
    [0, 1, 0],
    [-sy, 0, cy],
  ];
  const rx: Mat = [
    [1, 0, 0],
    [0, cx, -sx],
    [0, sx, cx],
  ];
  return multiply(multiply(rz, ry), rx);
}

// Rᵀ · v: from view space into object space.
function toObject(r: Mat, v: Vec): Vec {
  return [
    r[0][0] * v[0] + r[1][0] * v[1] + r[2][0] * v[2],
    r[0][1] * v[0] + r[1][1] * v[1] + r[2][1] * v[2],
    r[0][2] * v[0] + r[1][2] * v[1] + r[2][2] * v[2],
  ];
}

/**
 * One frame as cells, row by row: `CELL_EMPTY` where the ray misses the head,
 * else `CELL_DARK` or `CELL_LIGHT`. Reuses `into` when it has the right size.
 */
export function renderCells(
  params: MascotParams,
  pose: MascotPose,
  into?: Uint8Array,
): Uint8Array {
  const {
    size,
    cell,
    cells: n,
    margin,
    scale,
    eyeCells: k,
    eyePixel: m,
  } = params;
  const out = into && into.length === n * n ? into : new Uint8Array(n * n);
  const r = orientation(pose);
  const dir = toObject(r, [0, 0, -1]);
  const light = toObject(r, MASCOT_LIGHT);
  const view = toObject(r, [0, 0, 1]);
  const half = size / 2;

  for (let i = 0; i < n; i++) {
    const vy = -(margin + i * cell + cell / 2 - half) / scale - pose.bob;
    for (let j = 0; j < n; j++) {
      const vx = (margin + j * cell + cell / 2 - half) / scale;
      const ox = r[0][0] * vx + r[1][0] * vy + r[2][0] * 3;
      const oy = r[0][1] * vx + r[1][1] * vy + r[2][1] * 3;
      const oz = r[0][2] * vx + r[1][2] * vy + r[2][2] * 3;

      let hit = -1;
      let nearest = Infinity;
      for (let b = 0; b < MASCOT_BODIES.length; b++) {
        const { centre, radii } = MASCOT_BODIES[b]!;
        const px = (ox - centre[0]) / radii[0];
        const py = (oy - centre[1]) / radii[1];
        const pz = (oz - centre[2]) / radii[2];
        const dx = dir[0] / radii[0];
        const dy = dir[1] / radii[1];
        const dz = dir[2] / radii[2];
        const a = dx * dx + dy * dy + dz * dz;
        const bq = 2 * (px * dx + py * dy + pz * dz);
        const c = px * px + py * py + pz * pz - 1;
        const disc = bq * bq - 4 * a * c;
        if (disc < 0) continue;
        const s = (-bq - Math.sqrt(disc)) / (2 * a);
        if (s > 0 && s < nearest) {
          nearest = s;
          hit = b;
        }
      }
      const index = i * n + j;
      if (hit < 0) {
        out[index] = CELL_EMPTY;
        continue;
      }

      const { centre, radii } = MASCOT_BODIES[hit]!;
      const hx = ox + nearest * dir[0];
      const hy = oy + nearest * dir[1];
      const hz = oz + nearest * dir[2];
      // The normal, without allocating: this runs for every cell of every frame.
      let nx = (hx - centre[0]) / (radii[0] * radii[0]);
      let ny = (hy - centre[1]) / (radii[1] * radii[1]);
      let nz = (hz - centre[2]) / (radii[2] * radii[2]);
      const length = Math.hypot(nx, ny, nz);
      nx /= length;
      ny /= length;
      nz /= length;
      const dif = Math.max(0, nx * light[0] + ny * light[1] + nz * light[2]);
      const facing = Math.max(0, nx * view[0] + ny * view[1] + nz * view[2]);
      const rim = (1 - facing) ** 3;

      let shade: number;
      if (hit > 0) {
        const outer = Math.sign(centre[0]) * (hx - centre[0]) > 0.55 * radii[0];
        const nearAxis = Math.hypot(hy - centre[1], hz - centre[2]) < 0.2;
        const base = outer && nearAxis ? 0.12 : 0.55;
        shade = base * (0.2 + 0.9 * dif) + 0.25 * rim;
      } else {
        const q =
          hz > 0
            ? (Math.abs(hx) / params.visorWidth) ** 3.2 +
              (Math.abs(hy + 0.05) / params.visorHeight) ** 3.2
            : 9;
        if (q <= 1) {
          const column = hx / m + 6.5;
          const row = -(hy + 0.05) / m + 3.5;
          const lit = eyeLit(
            pose.eyes,
            Math.floor(row) + pose.shiftY,
            Math.floor(column) - pose.shiftX,
          );
          // `%` keeps the dividend's sign, so a negative value is never a line.
          const onLine =
            params.gridLines &&
            (Math.floor(column * k) % k === k - 1 ||
              Math.floor(row * k) % k === k - 1);
          if (lit && !onLine) {
            out[index] = CELL_LIGHT;
            continue;
          }
          const u = hx / params.visorWidth;
          const v = (hy + 0.05) / params.visorHeight;
          shade =
            q > 0.58 && q < 0.76 && u < -0.2 && v > 0.1 ? 0.85 * dif + 0.2 : 0;
        } else if (q <= 1.16) {
          shade = 0.22 * dif + 0.2 * rim;
        } else {
          shade = 0.34 + 0.9 * dif ** 0.7 + 0.5 * rim;
        }
      }
      const threshold = (MASCOT_DITHER[i % 4]![j % 4]! + 0.5) / 16;
      out[index] = shade > threshold ? CELL_LIGHT : CELL_DARK;
    }
  }
  return out;
}
