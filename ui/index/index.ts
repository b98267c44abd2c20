export { AppShell } from "./AppShell";
export { RailButton, type RailButtonProps } from "./RailButton";
export { HomeScreen } from "./HomeScreen";
export { SessionScreen, type SessionScreenProps } from "./SessionScreen";
export { GraphView } from "./GraphView";
export { LoginGate } from "./LoginGate";
export { TrashToast } from "./TrashToast";
export { ImportToast } from "./ImportToast";
export { ContinueColumn, type ContinueColumnProps } from "./ContinueColumn";
export { TodayColumn } from "./TodayColumn";
export { tutorReady, modelName } from "./tutor";
export {
  applyReadingPrefs,
  loadReadingFont,
  readingFontFamily,
  motionReduced,
  READING_SIZES,
  READING_FONTS,
  READING_WIDTHS,
  READING_SPACINGS,
  READING_FONT_LOADERS,
  type ReadingFont,
  type ReadingFontId,
} from "./readingPrefs";
export { ReadingTab } from "./ReadingTab";
export {
  Mascot,
  type MascotProps,
  type MascotMood,
  type MascotLook,
} from "./Mascot";
