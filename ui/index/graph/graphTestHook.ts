// Only when WebDriver drives the app (--automation): the benchmark times the screen's own
// layout step and drawing in the real webview, on graphs it makes in the page, and the paint
// worker's still and moving pictures.
import {
  drawGraph,
  positionsOf,
  readPalette,
  shapeGraphOf,
  shapeStylesOf,
} from "./draw";
import { forceStep, seedLayout } from "./layout";
import { MOVING_LINK_BUDGET, paintLinks, paintShapes } from "./shapes";
import { makeSpriteSheet } from "./sprites";

const graphHook = Object.freeze({
  seedLayout,
  forceStep,
  drawGraph,
  readPalette,
  shapeGraphOf,
  shapeStylesOf,
  positionsOf,
  paintShapes,
  paintLinks,
  makeSpriteSheet,
  MOVING_LINK_BUDGET,
});

export type GraphTestHook = typeof graphHook;

declare global {
  interface Window {
    __nivoraGraphTest?: GraphTestHook;
  }
}

export function installGraphTestHook(): void {
  if (typeof window === "undefined" || !window.__NIVORA_IPC__?.automation)
    return;
  if (window.__nivoraGraphTest) return;
  Object.defineProperty(window, "__nivoraGraphTest", { value: graphHook });
}
