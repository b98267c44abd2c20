import { createSignal } from "solid-js";
import {
  ipcCommands,
  type DocumentRecord,
  type GraphData,
  type Session,
  type Settings,
  type UsageSummary,
} from "../../ipc";
import { makeLatest } from "../latest";
import { fetchActivity, fetchReviewStats } from "./review";

export const [currentSettings, setCurrentSettings] =
  createSignal<Settings | null>(null);
export const [sessionList, setSessionList] = createSignal<Session[]>([]);
export const [graphData, setGraphData] = createSignal<GraphData>({
  nodes: [],
  edges: [],
});
export const [usageTotals, setUsageTotals] = createSignal<UsageSummary | null>(
  null,
);
export const [appLoaded, setAppLoaded] = createSignal(false);

export const [chosenMaterial, setChosenMaterial] =
  createSignal<DocumentRecord | null>(null);
export const [goalDraft, setGoalDraft] = createSignal("");

const settingsLoads = makeLatest();

/** A failure rejects and leaves `currentSettings` as it was. */
export async function fetchSettings(): Promise<void> {
  const fresh = settingsLoads.begin();
  const settings = await ipcCommands.settingsGet();
  if (fresh()) setCurrentSettings(settings);
}

const refreshes = makeLatest();

/**
 * Reloads the global lists: the sessions, the graph, the usage totals, the review
 * statistics and the activity, all five at once. The review statistics and the
 * activity set their own signals as each answers. The other three are set
 * together once all five have answered, and only by the newest of overlapping
 * refreshes (start-up and the one after a new session); when any load fails the
 * call rejects and those three stay as they were.
 */
export async function refreshAll(): Promise<void> {
  const fresh = refreshes.begin();
  const [sessions, graph, usage] = await Promise.all([
    ipcCommands.sessionsList(),
    ipcCommands.graphGet(),
    ipcCommands.usageSummary(null),
    fetchReviewStats(),
    fetchActivity(),
  ]);
  if (!fresh()) return;
  // Views read these one after another; the session list first, so nothing sees
  // the app as loaded with the list still empty.
  setSessionList(sessions);
  setAppLoaded(true);
  setGraphData(graph);
  setUsageTotals(usage);
}
