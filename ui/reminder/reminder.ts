import { ipcCommands } from "../ipc";
import {
  activitySummary,
  dateKey,
  remindReviews,
  reviewSummary,
} from "../store";
import { quietly } from "../core";

export const FIRST_CHECK_MS = 60_000;
export const CHECK_EVERY_MS = 1_200_000;
export const EARLIEST_HOUR = 9;
const LAST_KEY = "remind.last";

export function reminderTitle(due: number): string {
  return due === 1
    ? "1 ideia para revisar hoje"
    : `${due} ideias para revisar hoje`;
}

export function reminderBody(streak: number): string {
  return streak > 1
    ? `Leva poucos minutos e mantém a sua sequência de ${streak} dias.`
    : "Leva poucos minutos, e é revendo na hora certa que a ideia fica.";
}

/** At most one notification a day, from 9h, while reviews are due and the window is elsewhere. */
export async function checkReminder(): Promise<void> {
  const due = reviewSummary()?.due ?? 0;
  const now = new Date();
  if (!remindReviews() || due === 0 || now.getHours() < EARLIEST_HOUR) return;
  if (document.hasFocus()) return;
  const today = dateKey(now);
  try {
    if (localStorage.getItem(LAST_KEY) === today) return;
    // Marked before sending: a day gets one attempt, even when showing it fails.
    localStorage.setItem(LAST_KEY, today);
  } catch {
    return;
  }
  const streak = activitySummary()?.streak ?? 0;
  await quietly(
    ipcCommands.remind(reminderTitle(due), reminderBody(streak)),
    "today's reminder had its one attempt",
  );
}

/** Checks at 60 s, 20 min, 40 min… after the call, for the life of the window. */
export function startReminders(): void {
  setTimeout(() => void checkReminder(), FIRST_CHECK_MS);
  setInterval(() => void checkReminder(), CHECK_EVERY_MS);
}
