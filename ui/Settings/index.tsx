import { For, Match, Switch, type JSX } from "solid-js";
import type { TutorPrefs } from "../ipc";
import { AccountPanel } from "./AccountPanel";
import { ReadingTab } from "./ReadingTab";
import { HOSTED_PROVIDER_ID, setSettingsTab, settingsTab } from "../store";
import { HOME_CRUMB, TopBar } from "../TopBar";
import { AboutTab } from "./AboutTab";
import { createSettingsDraft, type SaveStatus } from "./draft";
import { ModelTab, PenTab, TutorTab, VoiceTab } from "./tabs";

export { TutorTab, PenTab, ModelTab, VoiceTab } from "./tabs";
export { AboutTab, updateText } from "./AboutTab";
export { AccountPanel, deviceLabel } from "./AccountPanel";
export { ReadingTab } from "./ReadingTab";
export {
  createSettingsDraft,
  comparisonText,
  AUTOSAVE_DELAY_MS,
  type SaveStatus,
  type SettingsDraft,
} from "./draft";

export type SettingsTab = { id: string; label: string; description: string };

export const SETTINGS_TABS: readonly SettingsTab[] = [
  {
    id: "account",
    label: "Conta",
    description: "O seu perfil, a senha e os computadores conectados à conta.",
  },
  {
    id: "tutor",
    label: "Tutor",
    description: "Idioma, nível e jeito de ensinar do tutor.",
  },
  {
    id: "reading",
    label: "Leitura",
    description: "Tamanho, fonte e espaçamento do texto das lições.",
  },
  {
    id: "pen",
    label: "Caneta",
    description: "Como o quadro e a caneta se comportam.",
  },
  {
    id: "voice",
    label: "Voz",
    description:
      "Ditado: fale e o texto aparece no campo. Tudo roda neste computador.",
  },
  {
    id: "models",
    label: "Modelo",
    description: "Qual modelo dá as aulas nas suas sessões.",
  },
  {
    id: "about",
    label: "Sobre",
    description:
      "A versão do Nivora, as atualizações, os termos e a privacidade.",
  },
];

// Only these two tabs edit the settings record.
const TABS_WITH_STATUS = new Set(["tutor", "models"]);

export function statusText(status: SaveStatus): string {
  if (typeof status === "object") return `Não salvou: ${status.error}`;
  if (status === "saving") return "Salvando…";
  if (status === "saved") return "Salvo";
  return "Salva sozinho";
}

/** The settings screen: a row of tabs over the settings record's working copy. */
export function SettingsView(): JSX.Element {
  const draft = createSettingsDraft();
  const active = () => SETTINGS_TABS.find((tab) => tab.id === settingsTab());
  const status = draft.status;

  return (
    <div class="screen settings-screen">
      <TopBar crumbs={[HOME_CRUMB, { label: "Configurações" }]} />
      <div class="scroll">
        <div class="settings-col">
          <header class="settings-head">
            <div>
              <h1>Configurações</h1>
              <p class="settings-desc">{active()?.description ?? ""}</p>
            </div>
            <p
              class="save-status"
              classList={{ bad: typeof status() === "object" }}
              aria-live="polite"
            >
              {TABS_WITH_STATUS.has(settingsTab()) ? statusText(status()) : ""}
            </p>
          </header>
          <div class="tabs" role="tablist">
            <For each={SETTINGS_TABS}>
              {(tab) => (
                <button
                  type="button"
                  role="tab"
                  aria-selected={settingsTab() === tab.id}
                  classList={{ on: settingsTab() === tab.id }}
                  onClick={() => setSettingsTab(tab.id)}
                >
                  {tab.label}
                </button>
              )}
            </For>
          </div>
          <div class="settings-body">
            <Switch>
              <Match when={settingsTab() === "account"}>
                <AccountPanel />
              </Match>
              <Match when={settingsTab() === "tutor"}>
                <TutorTab
                  value={draft.value.tutor as TutorPrefs}
                  set={(fields) => draft.set("tutor", fields)}
                />
              </Match>
              <Match when={settingsTab() === "reading"}>
                <ReadingTab />
              </Match>
              <Match when={settingsTab() === "pen"}>
                <PenTab />
              </Match>
              <Match when={settingsTab() === "voice"}>
                <VoiceTab />
              </Match>
              <Match when={settingsTab() === "models"}>
                <ModelTab
                  value={draft.value.teacher?.model ?? ""}
                  onChange={(model) =>
                    draft.set("teacher", {
                      provider_id: HOSTED_PROVIDER_ID,
                      model,
                    })
                  }
                />
              </Match>
              <Match when={settingsTab() === "about"}>
                <AboutTab />
              </Match>
            </Switch>
          </div>
        </div>
      </div>
    </div>
  );
}
