import type { JSX } from "solid-js";
import { HOME_CRUMB, TopBar } from "../TopBar";

export { TutorTab, PenTab, ModelTab, VoiceTab } from "./tabs";

// TODO: the tabs, the working copy and its saving come with the settings screen.
export function SettingsView(): JSX.Element {
  return (
    <div class="screen">
      <TopBar crumbs={[HOME_CRUMB, { label: "Configurações" }]} />
    </div>
  );
}
