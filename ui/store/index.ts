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
  needsLogin,
  refreshAccount,
  HOSTED_PROVIDER_ID,
} from "./account";
export { openSettings, goHome } from "./actions";
export {
  greeting,
  formatWhen,
  formatAge,
  formatDay,
  dateBucket,
} from "./format";
