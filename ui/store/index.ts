export { createPersistedSignal, type Persisted } from "./prefs/persisted";
export * from "./prefs/prefs";
export { tutorDefaults, tutorPrefs } from "./prefs/tutor";
export {
  currentRoute,
  canGoBack,
  canGoForward,
  navigate,
  goBack,
  goForward,
  HISTORY_LIMIT,
  type Route,
} from "./nav/router";
export {
  currentSettings,
  fetchSettings,
  sessionList,
  graphData,
  usageTotals,
  appLoaded,
  refreshAll,
  chosenMaterial,
  setChosenMaterial,
  goalDraft,
  setGoalDraft,
} from "./lists/lists";
export {
  reviewSummary,
  activitySummary,
  fetchReviewStats,
  fetchActivity,
  todayBounds,
  dateKey,
} from "./lists/review";
export {
  docList,
  fetchDocs,
  importPdfs,
  importState,
  importRunning,
  isPdfFile,
  setImportState,
} from "./lists/docs";
export { pickPdfs } from "./lists/pickPdfs";
export { makeLatest } from "./latest";
export {
  pendingTrash,
  undoTrash,
  trashSession,
  finalizeTrash,
  TRASH_UNDO_MS,
  type PendingTrash,
} from "./lists/trash";
export {
  currentAccount,
  setCurrentAccount,
  needsLogin,
  refreshAccount,
  signOut,
  accountKnown,
  markAccountKnown,
  HOSTED_PROVIDER_ID,
  TERMS_VERSION,
  TERMS_URL,
  PRIVACY_URL,
  ACCOUNT_USED_EVENT,
  USED_REFRESH_DELAY_MS,
} from "./account/account";
export { registerFlush, flushPending, FLUSH_LIMIT_MS } from "./flush";
export {
  codePointLength,
  cutToCodePoints,
  errorText,
  withFullStop,
} from "./text/text";
export { openSettings, goHome } from "./nav/actions";
export {
  greeting,
  formatWhen,
  formatAge,
  formatDay,
  dateBucket,
} from "./text/format";
export {
  claimRoom,
  drawerFits,
  drawerOverlays,
  drawerShown,
  DRAWER_WIDTH_PX,
  RAIL_WIDTH_PX,
  screenNeed,
  toggleDrawer,
  trackRoom,
  windowWidth,
} from "./layout/room";
