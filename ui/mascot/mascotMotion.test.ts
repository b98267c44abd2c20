// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  advanceMascot,
  eyesOf,
  makeMascotState,
  mascotPose,
  type MascotState,
} from "./mascotMotion";

/** A random source that answers the given values in turn, then 0.5. */
function randoms(...values: number[]): () => number {
  return () => values.shift() ?? 0.5;
}

function stateAt(t: number, patch: Partial<MascotState> = {}): MascotState {
  return {
    ...makeMascotState("idle", randoms(0)),
    t,
    nextBlink: t + 100,
    ...patch,
  };
}

describe("the mascot's clock", () => {
  it("starts at a random time and plans the first blink 2 to 5 s later", () => {
    const state = makeMascotState("happy", randoms(0.4, 0.5));
    expect(state.t).toBeCloseTo(4, 12);
    expect(state.nextBlink).toBeCloseTo(4 + 2 + 1.5, 12);
    expect(state.mood).toBe("happy");
    expect(eyesOf(state)).toBe("happy");
  });

  it.each([
    ["idle", "happy"],
    ["blink", "idle"],
    ["happy", "worried"],
  ] as const)("blinks for 0.12 s on a change from %s to %s", (from, to) => {
    const state = stateAt(1, { mood: from });
    advanceMascot(state, 0.05, to, randoms());
    expect(state.mood).toBe(to);
    expect(eyesOf(state)).toBe("blink");
    advanceMascot(state, 0.06, to, randoms());
    expect(eyesOf(state)).toBe("blink");
    advanceMascot(state, 0.07, to, randoms());
    expect(eyesOf(state)).toBe(to);
  });

  it("does not blink when the mood stays", () => {
    const state = stateAt(1);
    advanceMascot(state, 0.05, "idle", randoms());
    expect(eyesOf(state)).toBe("idle");
  });

  it("blinks at random in the calm moods, now and then as a wink when idle", () => {
    const wink = stateAt(10, { nextBlink: 10.01 });
    advanceMascot(wink, 0.05, "idle", randoms(0.1, 0.25));
    expect(eyesOf(wink)).toBe("wink");
    expect(wink.winkEnd).toBeCloseTo(10.05 + 0.7, 12);
    expect(wink.nextBlink).toBeCloseTo(10.05 + 2.5 + 1, 12);

    const blink = stateAt(10, { nextBlink: 10.01, mood: "talk" });
    advanceMascot(blink, 0.05, "talk", randoms(0.25));
    expect(eyesOf(blink)).toBe("blink");
    expect(blink.blinkEnd).toBeCloseTo(10.05 + 0.13, 12);

    const happy = stateAt(10, { nextBlink: 10.01, mood: "happy" });
    advanceMascot(happy, 0.05, "happy", randoms(0.25));
    expect(eyesOf(happy)).toBe("happy");
    expect(happy.nextBlink).toBeCloseTo(10.05 + 2.5 + 1, 12);
  });
});

describe("mascotPose", () => {
  it("eases the head towards where it looks, 28 % per frame", () => {
    const state = stateAt(0);
    mascotPose(state, [1, 0], false);
    expect(state.yaw).toBeCloseTo(0.28 * 0.42, 12); // sin(0) adds no sway
    mascotPose(state, [1, 0], false);
    expect(state.yaw).toBeCloseTo(0.42 - 0.42 * 0.72 * 0.72, 12);
  });

  it("turns at once and shows the mood itself under reduced motion", () => {
    const state = stateAt(3, { mood: "surprised", blinkEnd: 99 });
    const pose = mascotPose(state, [1, -1], true);
    expect(pose).toMatchObject({
      yaw: 0.42,
      bob: 0,
      shiftX: 2,
      shiftY: -1,
      eyes: "surprised",
    });
    expect(pose.pitch).toBeCloseTo(-0.3 + 0.1, 12);
  });
});
