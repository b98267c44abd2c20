export {
  InkPad,
  INK_SHORTCUTS,
  type InkPadHandle,
  type InkPadProps,
} from "./InkPad";
export {
  clampPanelWidth,
  exportSize,
  INK_COLORS,
  MIN_PANEL_WIDTH,
  PEN_SIZES,
  validPenSize,
  validSide,
  type InkStroke,
  type InkTool,
} from "./geometry";
