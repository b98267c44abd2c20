import type { Settings, TutorPrefs } from "../../ipc";

export const tutorDefaults: Readonly<TutorPrefs> = Object.freeze({
  language: "auto",
  level: "standard",
  style: "balanced",
  length: "medium",
  about: "",
  area: "",
});

/** The defaults overlaid by every key the settings' `tutor` holds, nulls included. */
export function tutorPrefs(settings: Settings | null | undefined): TutorPrefs {
  return { ...tutorDefaults, ...(settings?.tutor ?? {}) } as TutorPrefs;
}
