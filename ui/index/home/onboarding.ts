import { createSignal, type Accessor } from "solid-js";
import { ipcCommands } from "../../ipc";
import {
  currentSettings,
  cutToCodePoints,
  fetchSettings,
  tutorPrefs,
} from "../../store";
import { ABOUT_MAX_LENGTH, findStudyArea } from "../../tutor";

/** The area's sentence, the new sentence and what was stored, in that order. */
export function composeAbout(
  areaId: string,
  sentence: string,
  storedAbout: unknown,
): string {
  const stored = typeof storedAbout === "string" ? storedAbout.trim() : "";
  const parts = [findStudyArea(areaId)?.about ?? "", sentence.trim(), stored];
  return cutToCodePoints(
    parts.filter((part) => part !== "").join(" "),
    ABOUT_MAX_LENGTH,
  );
}

export type OnboardingSave = {
  saving: Accessor<boolean>;
  save: (areaId: string, sentence: string) => Promise<void>;
};

/**
 * Stores the study area and the sentence in the tutor preferences. A call
 * while one runs is ignored; a failure leaves the onboarding as it was.
 */
export function createOnboardingSave(): OnboardingSave {
  const [saving, setSaving] = createSignal(false);

  async function save(areaId: string, sentence: string) {
    if (saving()) return;
    setSaving(true);
    try {
      const settings = currentSettings();
      if (!settings) return;
      const prefs = tutorPrefs(settings);
      const about = composeAbout(areaId, sentence, prefs.about);
      await ipcCommands.settingsSave({
        ...settings,
        tutor: { ...prefs, area: areaId, about },
      });
      await fetchSettings();
    } catch {
      // Nothing shown: the onboarding stays with what was typed.
    } finally {
      setSaving(false);
    }
  }

  return { saving, save };
}
