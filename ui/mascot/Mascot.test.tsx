import { cleanup, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setImportState, setReadMotion } from "../store";
import { Mascot } from "./Mascot";
import type { MascotLook } from "./mascotCells";

// The page has no canvas here: count what the painter asks of one.
let painted: number;
let requests: number;
let paths: number;
let visibility: DocumentVisibilityState;

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance"],
  });
  painted = 0;
  requests = 0;
  paths = 0;
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(
    () => visibility,
  );
  const context = {
    setTransform() {},
    clearRect: () => painted++,
    beginPath() {},
    rect() {},
    fill() {},
    fillStyle: "",
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(
    context as unknown as CanvasRenderingContext2D,
  );
  vi.stubGlobal(
    "Path2D",
    class {
      constructor() {
        paths++;
      }
      rect() {}
    },
  );
  const request = globalThis.requestAnimationFrame;
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    requests++;
    return request(callback);
  });
  setReadMotion("system");
  vi.stubGlobal("matchMedia", () => ({ matches: false }));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
  setImportState(null);
});

describe("Mascot", () => {
  it("is a hidden canvas of its size, backed at the pixel ratio (at most 3)", () => {
    vi.stubGlobal("devicePixelRatio", 2.5);
    const { container } = render(() => <Mascot size={96} class="hero-face" />);
    const canvas = container.querySelector("canvas")!;
    expect(canvas.className).toBe("mascot hero-face");
    expect(canvas.getAttribute("aria-hidden")).toBe("true");
    expect([canvas.width, canvas.height]).toEqual([240, 240]);
    expect([canvas.style.width, canvas.style.height]).toEqual(["96px", "96px"]);
    cleanup();

    vi.stubGlobal("devicePixelRatio", 4);
    const big = render(() => <Mascot />).container.querySelector("canvas")!;
    expect([big.width, big.className]).toEqual([252, "mascot"]);
  });

  it("draws at once, then at most 15 frames a second", () => {
    render(() => <Mascot />);
    expect(painted).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(painted).toBeGreaterThanOrEqual(12);
    expect(painted).toBeLessThanOrEqual(16);
  });

  it("makes no path object a frame: the engine frees one only when the collector comes round", () => {
    render(() => <Mascot />);
    vi.advanceTimersByTime(1000);
    expect(painted).toBeGreaterThanOrEqual(12);
    expect(paths).toBe(0);
  });

  it("asks for no frames while the window is hidden, and resumes when shown", () => {
    render(() => <Mascot />);
    vi.advanceTimersByTime(200);
    setVisibility("hidden");
    const [drawn, asked] = [painted, requests];
    vi.advanceTimersByTime(1000);
    expect([painted, requests]).toEqual([drawn, asked]);
    setVisibility("visible");
    vi.advanceTimersByTime(200);
    expect(painted).toBeGreaterThan(drawn);
  });

  it("stops for good when removed", () => {
    const view = render(() => <Mascot />);
    vi.advanceTimersByTime(100);
    view.unmount();
    const drawn = painted;
    vi.advanceTimersByTime(1000);
    setVisibility("hidden");
    setVisibility("visible");
    vi.advanceTimersByTime(1000);
    expect(painted).toBe(drawn);
  });

  it.each([
    ["the learner's choice", () => setReadMotion("reduce")],
    [
      "the system's request",
      () => vi.stubGlobal("matchMedia", () => ({ matches: true })),
    ],
  ])(
    "under reduced motion (%s) draws only when the mood or the gaze changes",
    (_, reduce) => {
      reduce();
      const [look, setLook] = createSignal<MascotLook>([0, 0]);
      const [mood, setMood] = createSignal<"idle" | "happy">("idle");
      render(() => <Mascot look={look()} mood={mood()} />);
      expect(painted).toBe(1);
      vi.advanceTimersByTime(1000);
      expect([painted, requests]).toEqual([1, 0]);
      setLook([0.5, 0]);
      expect(painted).toBe(2);
      setLook([0.5, 0]); // the same gaze in a new pair
      expect(painted).toBe(2);
      setLook([0.5, -1]);
      setMood("happy");
      expect(painted).toBe(4);
      vi.advanceTimersByTime(1000);
      expect(requests).toBe(0);
    },
  );

  it("holds still while an import reads, following only its mood, and moves again after", () => {
    const [mood, setMood] = createSignal<"idle" | "happy">("idle");
    render(() => <Mascot mood={mood()} />);
    vi.advanceTimersByTime(200);
    setImportState({ name: "a.pdf", page: 3, pages: 9 });
    const [drawn, asked] = [painted, requests];
    vi.advanceTimersByTime(1000);
    expect([painted, requests]).toEqual([drawn, asked]);
    setMood("happy");
    expect(painted).toBe(drawn + 1);
    // A failed import shows its error and no longer reads.
    setImportState({ name: "a.pdf", page: 0, pages: 0, error: "x" });
    vi.advanceTimersByTime(200);
    expect(painted).toBeGreaterThan(drawn + 1);
  });
});
