import { createRoot, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MIN_PANEL_WIDTH } from "./geometry";
import { createPanelResize } from "./resize";

let dispose: () => void = () => {};

function make(side: "left" | "right", stored = 460) {
  const [width, setWidth] = createSignal(stored);
  const panel = createRoot((release) => {
    dispose = release;
    return createPanelResize({ side: () => side, width, setWidth });
  });
  return { panel, width };
}

const pointer = (type: string, clientX: number, button = 0) =>
  new PointerEvent(type, { clientX, button, cancelable: true });

function windowWidth(width: number) {
  vi.stubGlobal("innerWidth", width);
  window.dispatchEvent(new Event("resize"));
}

beforeEach(() => windowWidth(1200));
afterEach(() => dispose());

describe("createPanelResize", () => {
  it.each([
    { side: "right" as const, to: 400, width: 560 },
    { side: "left" as const, to: 400, width: 360 },
    { side: "right" as const, to: -2000, width: 900 },
    { side: "left" as const, to: 0, width: MIN_PANEL_WIDTH },
  ])(
    "a drag of the $side panel's edge to $to stores $width",
    ({ side, to, width }) => {
      const { panel, width: stored } = make(side);
      const press = pointer("pointerdown", 500);
      panel.start(press);
      expect(press.defaultPrevented).toBe(true);
      window.dispatchEvent(pointer("pointermove", to));
      expect(stored()).toBe(width);
      expect(panel.width()).toBe(width);
    },
  );

  it("stops at the release, and only the main button drags", () => {
    const { panel, width } = make("right");
    panel.start(pointer("pointerdown", 500, 2));
    window.dispatchEvent(pointer("pointermove", 400));
    expect(width()).toBe(460);
    panel.start(pointer("pointerdown", 500));
    window.dispatchEvent(pointer("pointerup", 450));
    window.dispatchEvent(pointer("pointermove", 300));
    expect(width()).toBe(460);
  });

  it("a second press ends the first drag", () => {
    const { panel, width } = make("right");
    panel.start(pointer("pointerdown", 500));
    panel.start(pointer("pointerdown", 600));
    window.dispatchEvent(pointer("pointermove", 550));
    expect(width()).toBe(510);
  });

  it("keeps the width within the window as it resizes, leaving the stored one", () => {
    const { panel, width } = make("right", 860);
    expect(panel.width()).toBe(860);
    windowWidth(1000);
    expect(panel.width()).toBe(750);
    expect(width()).toBe(860);
    windowWidth(1200);
    expect(panel.width()).toBe(860);
  });

  it("disposal ends a drag and stops following the window", () => {
    const { panel, width } = make("right", 860);
    panel.start(pointer("pointerdown", 500));
    dispose();
    window.dispatchEvent(pointer("pointermove", 400));
    windowWidth(800);
    expect(width()).toBe(860);
    expect(panel.width()).toBe(860);
  });
});
