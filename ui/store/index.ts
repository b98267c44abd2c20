export { persistedSignal, type Persisted } from "./persisted";
export * from "./prefs";
export {
  currentRoute,
  canGoBack,
  canGoForward,
  navigate,
  goBack,
  goForward,
  HISTORY_LIMIT,
  type Route,
} from "./router";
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
} from "./lists";
export {
  reviewSummary,
  activitySummary,
  fetchReviewStats,
  fetchActivity,
  todayBounds,
  dateKey,
} from "./review";
export { docList, fetchDocs, importPdfs, isPdfFile } from "./docs";
export {
  pendingTrash,
  undoTrash,
  TRASH_UNDO_MS,
  type PendingTrash,
} from "./trash";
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
} from "./account";
export { registerFlush, flushPending, FLUSH_LIMIT_MS } from "./flush";
export { codePointLength, cutToCodePoints, errorText } from "./text";
export { openSettings, goHome } from "./actions";
export {
  greeting,
  formatWhen,
  formatAge,
  formatDay,
  dateBucket,
} from "./format";
