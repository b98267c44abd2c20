import {
  mascotTargets,
  type MascotLook,
  type MascotMood,
  type MascotPose,
} from "./mascotCells";

// The mascot's clock, blinks and smoothed orientation, advanced once per drawn
// frame. The random source is passed in so that tests can fix it.

export type MascotState = {
  /** Seconds; starts at a random point so that mascots do not move in step. */
  t: number;
  yaw: number;
  pitch: number;
  roll: number;
  mood: MascotMood;
  blinkEnd: number;
  winkEnd: number;
  nextBlink: number;
};

export const MOOD_BLINK_S = 0.12;
const BLINK_S = 0.13;
const WINK_S = 0.7;
const WINK_CHANCE = 0.12;
const BLINKING_MOODS: readonly MascotMood[] = [
  "idle",
  "talk",
  "thinking",
  "worried",
];
const SMOOTHING = 0.28;

export function makeMascotState(
  mood: MascotMood,
  random: () => number,
): MascotState {
  const t = random() * 10;
  return {
    t,
    yaw: 0,
    pitch: 0,
    roll: 0,
    mood,
    blinkEnd: 0,
    winkEnd: 0,
    nextBlink: t + 2 + random() * 3,
  };
}

/** Moves the clock on by `dt` seconds: mood changes and random blinks. */
export function advanceMascot(
  state: MascotState,
  dt: number,
  mood: MascotMood,
  random: () => number,
): void {
  state.t += dt;
  if (mood !== state.mood) {
    state.mood = mood;
    state.blinkEnd = state.t + MOOD_BLINK_S;
  }
  if (state.t > state.nextBlink) {
    if (BLINKING_MOODS.includes(state.mood)) {
      if (state.mood === "idle" && random() < WINK_CHANCE) {
        state.winkEnd = state.t + WINK_S;
      } else {
        state.blinkEnd = state.t + BLINK_S;
      }
    }
    state.nextBlink = state.t + 2.5 + random() * 4;
  }
}

/** The bitmap the visor shows now. */
export function eyesOf(state: MascotState): MascotMood {
  if (state.t < state.blinkEnd) return "blink";
  if (state.t < state.winkEnd) return "wink";
  return state.mood;
}

/**
 * The pose of the frame about to be drawn; the orientation eases towards its
 * target, or jumps to it under reduced motion.
 */
export function mascotPose(
  state: MascotState,
  look: MascotLook,
  reduced: boolean,
): MascotPose {
  const target = mascotTargets(state.t, state.mood, look, reduced);
  const f = reduced ? 1 : SMOOTHING;
  state.yaw += (target.yaw - state.yaw) * f;
  state.pitch += (target.pitch - state.pitch) * f;
  state.roll += (target.roll - state.roll) * f;
  return {
    yaw: state.yaw,
    pitch: state.pitch,
    roll: state.roll,
    bob: target.bob,
    shiftX: target.shiftX,
    shiftY: target.shiftY,
    eyes: reduced ? state.mood : eyesOf(state),
  };
}
