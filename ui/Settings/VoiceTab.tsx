import { For, Show, createSignal, onMount, type JSX } from "solid-js";
import { ipcCommands } from "../ipc";
import { Icon, Card, SettingsRow } from "../controls";
import { errorText, setSettingsTab } from "../store";
import {
  VOICE_MODELS,
  downloadVoiceModel,
  downloads,
  refreshVoiceModels,
  setVoiceModel,
  voiceModel,
  voiceModels,
  voiceNeeds,
  voiceSetup,
} from "../dictation";

export function formatModelSize(bytes: number): string {
  return `${Math.round(bytes / 1e6)} MB`;
}

export function VoiceTab(): JSX.Element {
  const [error, setError] = createSignal<string | null>(null);
  onMount(() => void refreshVoiceModels());

  const listed = (id: string) => voiceModels().find((m) => m.id === id);
  const percent = (id: string) => {
    const bytes = listed(id)?.bytes;
    const got = downloads().get(id) ?? 0;
    return bytes ? Math.floor((got / bytes) * 100) : 0;
  };

  const download = async (id: string) => {
    setError(null);
    try {
      await downloadVoiceModel(id);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const choose = (id: string) => {
    setVoiceModel(id);
    // Started together on purpose: they run side by side.
    for (const need of voiceNeeds(id))
      if (!listed(need)?.installed) void download(need);
  };
  const remove = async (id: string) => {
    try {
      await ipcCommands.dictationRemove(id);
    } catch (e) {
      setError(errorText(e));
    }
    await refreshVoiceModels();
  };

  return (
    <>
      <Card title="Modelo de voz">
        <p>
          O ditado transforma sua fala em texto com o Whisper, rodando neste
          computador. O áudio não sai daqui e não fica guardado.
        </p>
        <p>
          {voiceSetup()?.gpu
            ? `Roda na placa de vídeo (${voiceSetup()?.gpu}): o modelo escolhido escreve o texto enquanto você fala.`
            : "Roda no processador. O texto aparece enquanto você fala, escrito pelo Rápido, e a cada pausa o modelo escolhido revisa o trecho. Por isso o Rápido é baixado junto."}
        </p>
        <div class="voice-models" role="radiogroup" aria-label="Modelo de voz">
          <For each={VOICE_MODELS}>
            {(m) => (
              <div class="voice-row" classList={{ on: voiceModel() === m.id }}>
                <button
                  type="button"
                  class="voice-pick"
                  role="radio"
                  aria-checked={voiceModel() === m.id}
                  onClick={() => choose(m.id)}
                >
                  <span class="radio-dot" />
                  <span class="voice-label">{m.label}</span>
                  <Show when={listed(m.id)}>
                    {(l) => (
                      <span class="voice-size">
                        {formatModelSize(l().bytes)}
                      </span>
                    )}
                  </Show>
                  <Show when={voiceSetup()?.recommended === m.id}>
                    <span class="badge">Recomendado aqui</span>
                  </Show>
                  <span class="voice-hint">{m.hint}</span>
                </button>
                <div class="voice-state">
                  <Show
                    when={!downloads().has(m.id)}
                    fallback={
                      <div class="voice-progress" aria-label="Baixando">
                        <div class="bar">
                          <div style={{ width: `${percent(m.id)}%` }} />
                        </div>
                        <span>{percent(m.id)}%</span>
                      </div>
                    }
                  >
                    <Show
                      when={listed(m.id)?.installed}
                      fallback={
                        <button
                          type="button"
                          class="btn small"
                          onClick={() => void download(m.id)}
                        >
                          Baixar
                        </button>
                      }
                    >
                      <span class="voice-done">
                        <Icon name="check" size={14} /> Baixado
                      </span>
                      <button
                        type="button"
                        class="icon-btn"
                        title="Apagar do computador"
                        aria-label={`Apagar o modelo ${m.label}`}
                        onClick={() => void remove(m.id)}
                      >
                        <Icon name="trash" size={14} />
                      </button>
                    </Show>
                  </Show>
                </div>
              </div>
            )}
          </For>
        </div>
        <Show when={error()}>
          <p class="warn" role="alert">
            {error()}
          </p>
        </Show>
      </Card>
      <Card title="Como ditar">
        <p>
          Use o botão de microfone ao lado de cada campo de texto. O texto entra
          onde está o cursor, enquanto você fala.
        </p>
        <SettingsRow
          title="Atalho"
          hint="Com o cursor no campo, Ctrl+M começa e termina o ditado. Esc cancela."
        >
          <kbd>Ctrl M</kbd>
        </SettingsRow>
        <SettingsRow
          title="Idioma"
          hint="O mesmo das respostas do tutor. Em automático, o do sistema."
        >
          <button
            type="button"
            class="btn small"
            onClick={() => setSettingsTab("tutor")}
          >
            Mudar no Tutor
          </button>
        </SettingsRow>
      </Card>
    </>
  );
}
