import { createPersistedSignal } from "./persisted";

// Every preference kept in local storage, with its default. Each belongs to the
// area named beside it; they live here so that one list holds all "zw." keys.

// App shell and settings screen.
export const [drawerOpen, setDrawerOpen] = createPersistedSignal(
  "drawer.open",
  true,
);
export const [settingsTab, setSettingsTab] = createPersistedSignal(
  "settings.tab",
  "tutor",
);

// Reading preferences.
export const [readSize, setReadSize] = createPersistedSignal("read.size", 100);
export const [readFont, setReadFont] = createPersistedSignal(
  "read.font",
  "sans",
);
export const [readWidth, setReadWidth] = createPersistedSignal(
  "read.width",
  "normal",
);
export const [readSpacing, setReadSpacing] = createPersistedSignal(
  "read.spacing",
  "normal",
);
export const [readMotion, setReadMotion] = createPersistedSignal(
  "read.motion",
  "system",
);

// Sessions.
export const [drawerGroup, setDrawerGroup] = createPersistedSignal(
  "drawer.group",
  "date",
);
export const [mapOpen, setMapOpen] = createPersistedSignal("map.open", true);
export const [thinkingOpen, setThinkingOpen] = createPersistedSignal(
  "thinking.open",
  true,
);
export const [inkOpen, setInkOpen] = createPersistedSignal("ink.open", false);

// Review.
export const [remindReviews, setRemindReviews] = createPersistedSignal(
  "remind.reviews",
  true,
);

// Whiteboard.
export const [inkSize, setInkSize] = createPersistedSignal("ink.size", 4);
export const [inkGrid, setInkGrid] = createPersistedSignal("ink.grid", true);
export const [inkPenOnly, setInkPenOnly] = createPersistedSignal(
  "ink.penOnly",
  false,
);
export const [inkPressure, setInkPressure] = createPersistedSignal(
  "ink.pressure",
  true,
);
export const [inkSide, setInkSide] = createPersistedSignal("ink.side", "right");
export const [inkAutoOpen, setInkAutoOpen] = createPersistedSignal(
  "ink.autoOpen",
  true,
);
export const [inkWidth, setInkWidth] = createPersistedSignal("ink.width", 460);

// Dictation.
export const [voiceModel, setVoiceModel] = createPersistedSignal(
  "voice.model",
  "",
);
