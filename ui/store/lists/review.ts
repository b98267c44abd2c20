import { createSignal } from "solid-js";
import { ipcCommands, type ActivityReport, type ReviewStats } from "../../ipc";
import { makeLatest } from "../latest";

const DAY_MS = 86_400_000;
const ACTIVITY_DAYS = 126;

export const [reviewSummary, setReviewSummary] =
  createSignal<ReviewStats | null>(null);
export const [activitySummary, setActivitySummary] =
  createSignal<ActivityReport | null>(null);

/** Today's local midnight and 24 hours later less 1 ms, even across a clock change. */
export function todayBounds(
  now: Date = new Date(),
): [start: number, end: number] {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  const start = d.getTime();
  return [start, start + DAY_MS - 1];
}

export function dateKey(date: Date): string {
  const month = String(date.getMonth() + 1).padStart(2, "0");
  const day = String(date.getDate()).padStart(2, "0");
  return `${date.getFullYear()}-${month}-${day}`;
}

const statsLoads = makeLatest();
const activityLoads = makeLatest();

export async function fetchReviewStats(): Promise<void> {
  const [start, end] = todayBounds();
  const fresh = statsLoads.begin();
  const stats = await ipcCommands.reviewStats(end, start);
  if (fresh()) setReviewSummary(stats);
}

export async function fetchActivity(): Promise<void> {
  const today = new Date();
  const since = new Date(today);
  since.setDate(today.getDate() - ACTIVITY_DAYS);
  const fresh = activityLoads.begin();
  const report = await ipcCommands.activity(
    today.getTimezoneOffset(),
    dateKey(today),
    dateKey(since),
  );
  if (fresh()) setActivitySummary(report);
}
