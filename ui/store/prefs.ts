import { persistedSignal } from "./persisted";

// Every preference kept in local storage, with its default. Each belongs to the
// area named beside it; they live here so that one list holds all "zw." keys.

// App shell and settings screen.
export const [drawerOpen, setDrawerOpen] = persistedSignal("drawer.open", true);
export const [settingsTab, setSettingsTab] = persistedSignal(
  "settings.tab",
  "tutor",
);

// Reading preferences.
export const [readSize, setReadSize] = persistedSignal("read.size", 100);
export const [readFont, setReadFont] = persistedSignal("read.font", "sans");
export const [readWidth, setReadWidth] = persistedSignal(
  "read.width",
  "normal",
);
export const [readSpacing, setReadSpacing] = persistedSignal(
  "read.spacing",
  "normal",
);
export const [readMotion, setReadMotion] = persistedSignal(
  "read.motion",
  "system",
);

// Sessions.
export const [drawerGroup, setDrawerGroup] = persistedSignal(
  "drawer.group",
  "date",
);
export const [mapOpen, setMapOpen] = persistedSignal("map.open", true);
export const [thinkingOpen, setThinkingOpen] = persistedSignal(
  "thinking.open",
  true,
);
export const [inkOpen, setInkOpen] = persistedSignal("ink.open", false);

// Review.
export const [remindReviews, setRemindReviews] = persistedSignal(
  "remind.reviews",
  true,
);

// Whiteboard.
export const [inkSize, setInkSize] = persistedSignal("ink.size", 4);
export const [inkGrid, setInkGrid] = persistedSignal("ink.grid", true);
export const [inkPenOnly, setInkPenOnly] = persistedSignal(
  "ink.penOnly",
  false,
);
export const [inkPressure, setInkPressure] = persistedSignal(
  "ink.pressure",
  true,
);
export const [inkSide, setInkSide] = persistedSignal("ink.side", "right");
export const [inkAutoOpen, setInkAutoOpen] = persistedSignal(
  "ink.autoOpen",
  true,
);
export const [inkWidth, setInkWidth] = persistedSignal("ink.width", 460);

// Dictation.
export const [voiceModel, setVoiceModel] = persistedSignal("voice.model", "");
