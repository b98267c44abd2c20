import { ipcCommands } from "../../ipc";
import {
  currentSettings,
  fetchSettings,
  HOSTED_PROVIDER_ID,
} from "../../store";

/**
 * After a sign-in through the gate: when the tutor's model is not one the
 * account may use, switch it to the account's first model. Failures are
 * silent; the tutor screen says what is missing when it is used.
 */
export async function afterSignIn(models: readonly string[]): Promise<void> {
  try {
    if (!currentSettings()) await fetchSettings();
    const settings = currentSettings();
    const first = models[0];
    if (!settings || first === undefined) return;
    const teacher = settings.teacher;
    if (
      teacher?.provider_id === HOSTED_PROVIDER_ID &&
      models.includes(teacher.model)
    )
      return;
    await ipcCommands.settingsSave({
      ...settings,
      teacher: { provider_id: HOSTED_PROVIDER_ID, model: first },
    });
    await fetchSettings();
  } catch {
    // Not reported: the sign-in itself has succeeded.
  }
}
