import type { Settings } from "../../ipc";
import { currentAccount, HOSTED_PROVIDER_ID } from "../../store";

/** Whether the tutor can answer with these settings. */
export function tutorReady(settings: Settings | null | undefined): boolean {
  const teacher = settings?.teacher;
  if (!teacher?.model) return false;
  if (teacher.provider_id === HOSTED_PROVIDER_ID)
    return Boolean(currentAccount());
  return true;
}

const MODEL_NAMES: Readonly<Record<string, string>> = {
  "claude-haiku-5-5": "Haiku",
  "claude-sonnet-5-5": "Sonnet",
};

export function modelName(id: string): string {
  return MODEL_NAMES[id] ?? id;
}
