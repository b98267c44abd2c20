import {
  fetchDocs,
  fetchSettings,
  refreshAccount,
  refreshAll,
} from "../../store";
// The first screen draws the microphone button, so this module is loaded already.
import { prepareVoice } from "../../dictation";
import { quietly } from "../../core";

export const MATH_DELAY_MS = 1_500;
export const VOICE_DELAY_MS = 4_000;

function unawaited(job: Promise<unknown>): void {
  void quietly(
    job,
    "a start-up job shows its own failure; a failed load leaves its signal as it was",
  );
}

/**
 * Starts, in this order, the first loads and the background jobs of the other
 * areas, whether or not an account is present. Returns what stops the delayed ones.
 */
export function startJobs(): () => void {
  unawaited(fetchSettings());
  unawaited(refreshAccount());
  unawaited(refreshAll());
  const math = setTimeout(
    () => unawaited(import("../../markdown").then((m) => m.loadMath())),
    MATH_DELAY_MS,
  );
  unawaited(import("../../reminder").then((m) => m.startReminders()));
  unawaited(import("../../updater").then((m) => m.startUpdates()));
  const voice = setTimeout(() => unawaited(prepareVoice()), VOICE_DELAY_MS);
  unawaited(fetchDocs());
  return () => {
    clearTimeout(math);
    clearTimeout(voice);
  };
}
