import { setSettingsTab } from "../prefs/prefs";
import { navigate } from "./router";

/** Opens the settings screen, at `tab` when given, else at the last tab used. */
export function openSettings(tab?: string): void {
  if (tab) setSettingsTab(tab);
  navigate({ name: "settings" });
}

export function goHome(): void {
  navigate({ name: "home" });
  // The home screen is built by this navigation; its goal box exists next frame.
  requestAnimationFrame(() => document.getElementById("goal-input")?.focus());
}
