// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makePainter, type Painted } from "./painter";

/** Stands in for the paint worker: keeps what the page posts and lets a test answer. */
class WorkerStandIn {
  static made: WorkerStandIn[] = [];
  onmessage: ((event: MessageEvent<Painted>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  constructor() {
    WorkerStandIn.made.push(this);
  }
  postMessage() {}
  terminate() {
    this.terminated = true;
  }
  /** A picture coming back, as the worker posts it. */
  answer(bitmap: { close(): void }) {
    const picture = {
      bitmap,
      xy: new Float32Array(4),
      view: { panX: 0, panY: 0, k: 1, width: 10, height: 10 },
      ratio: 1,
      serial: 1,
      held: -1,
    } as unknown as Painted;
    this.onmessage?.({ data: picture } as MessageEvent<Painted>);
  }
}

const bitmap = () => ({ close: vi.fn() });

beforeEach(() => {
  WorkerStandIn.made = [];
  vi.stubGlobal("Worker", WorkerStandIn);
  vi.stubGlobal("OffscreenCanvas", class {});
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the paint worker's pictures", () => {
  it("closes each picture once the next replaces it, and the last one when it closes", () => {
    const painted = vi.fn();
    const painter = makePainter(painted, () => {})!;
    const [worker] = WorkerStandIn.made;
    const pictures = [bitmap(), bitmap(), bitmap()];
    for (const p of pictures) worker!.answer(p);
    expect(painted).toHaveBeenCalledTimes(3);
    expect(pictures.map((p) => p.close.mock.calls.length)).toEqual([1, 1, 0]);
    expect(painter.shown()?.bitmap).toBe(pictures[2]);

    painter.dispose();
    expect(pictures.map((p) => p.close.mock.calls.length)).toEqual([1, 1, 1]);
    expect(worker!.terminated).toBe(true);
    expect(painter.shown()).toBeNull();
  });
});
