import { Show, type JSX } from "solid-js";
import { ipcCommands } from "../ipc";
import { PRIVACY_URL, TERMS_URL } from "../store";
import { Icon, Card, SettingsRow } from "../controls";
import {
  appVersion,
  checkForUpdate,
  installUpdate,
  updateState,
  type UpdateStatus,
} from "../updater";
import { quietly } from "../core";

const clockFormat = new Intl.DateTimeFormat("pt-BR", {
  hour: "2-digit",
  minute: "2-digit",
});

/** The line of the row "Atualizações" for each phase of the update flow. */
export function updateText(status: UpdateStatus): string {
  switch (status.phase) {
    case "idle":
      return "O Nivora procura atualizações sozinho ao abrir e a cada poucas horas, e baixa em segundo plano.";
    case "checking":
      return "Procurando atualizações…";
    case "current":
      return `Você está na versão mais nova. Conferido às ${clockFormat.format(status.at)}.`;
    case "downloading":
      // A zero length from the server says nothing about the size.
      return status.total
        ? `Baixando a versão ${status.version}: ${Math.round((status.got / status.total) * 100)}%`
        : `Baixando a versão ${status.version}…`;
    case "ready":
      return `A versão ${status.version} está pronta. Reinicie para usar; nada do que você estudou se perde.`;
    case "installing":
      return `Instalando a versão ${status.version}…`;
    case "error":
    case "unconfigured":
      return status.message;
  }
}

function openPage(url: string) {
  void quietly(
    ipcCommands.openUrl(url),
    "the browser did not open; the page stays as it was",
  );
}

/** The settings tab "Sobre". */
export function AboutTab(): JSX.Element {
  const phase = () => updateState().phase;
  const installable = () => phase() === "ready" || phase() === "installing";
  return (
    <Card title="Nivora" line={`Versão ${appVersion() || "…"}`}>
      <SettingsRow
        title="Atualizações"
        hint={
          phase() === "error" ? (
            <span class="acct-error">{updateText(updateState())}</span>
          ) : (
            updateText(updateState())
          )
        }
      >
        <Show
          when={installable()}
          fallback={
            <button
              type="button"
              class="btn"
              disabled={phase() === "checking" || phase() === "downloading"}
              onClick={() => void checkForUpdate()}
            >
              <Icon name="refresh" size={14} />
              Procurar atualizações
            </button>
          }
        >
          <button
            type="button"
            class="btn primary"
            disabled={phase() === "installing"}
            onClick={() => void installUpdate()}
          >
            <Icon name="download" size={14} />
            Reiniciar e atualizar
          </button>
        </Show>
      </SettingsRow>
      <SettingsRow
        title="Seus dados"
        hint="Os estudos ficam neste computador. Como a conta e o tutor tratam os seus dados está na Política de Privacidade."
      >
        <div class="row-buttons">
          <button
            type="button"
            class="btn small"
            onClick={() => openPage(TERMS_URL)}
          >
            Termos de Uso
          </button>
          <button
            type="button"
            class="btn small"
            onClick={() => openPage(PRIVACY_URL)}
          >
            Privacidade
          </button>
        </div>
      </SettingsRow>
    </Card>
  );
}
