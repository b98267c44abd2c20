import { createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import { cutToCodePoints } from "../../store";
import { Icon } from "../../controls";
import { ABOUT_MAX_LENGTH, findStudyArea, STUDY_AREAS } from "../../tutor";
import { createOnboardingSave } from "./onboarding";

/** Enter without Shift, outside an input-method composition. */
export function isSubmitKey(event: KeyboardEvent): boolean {
  return event.key === "Enter" && !event.shiftKey && !event.isComposing;
}

/** First use: what the learner studies for, and one sentence about them. */
export function Onboarding(): JSX.Element {
  const [areaId, setAreaId] = createSignal("");
  const [sentence, setSentence] = createSignal("");
  const { saving, save } = createOnboardingSave();
  const area = () => findStudyArea(areaId());
  let sentenceBox: HTMLTextAreaElement | undefined;
  let focusFrame = 0;
  onCleanup(() => cancelAnimationFrame(focusFrame));

  const choose = (id: string) => {
    setAreaId(id);
    cancelAnimationFrame(focusFrame);
    focusFrame = requestAnimationFrame(() => sentenceBox?.focus());
  };

  const onInput = (box: HTMLTextAreaElement) => {
    const text = cutToCodePoints(box.value, ABOUT_MAX_LENGTH);
    if (text !== box.value) box.value = text;
    setSentence(text);
  };

  return (
    <div class="welcome">
      <Show
        when={area()}
        fallback={
          <>
            <h2 class="welcome-title">Boas-vindas ao Nivora</h2>
            <p class="lede">
              Para o tutor acertar nos exemplos e no ritmo: você está estudando
              para quê?
            </p>
            <div
              class="welcome-areas"
              role="radiogroup"
              aria-label="Para o que você estuda"
            >
              <For each={STUDY_AREAS}>
                {(each) => (
                  <button
                    type="button"
                    role="radio"
                    class="welcome-area"
                    aria-checked={areaId() === each.id}
                    onClick={() => choose(each.id)}
                  >
                    <span class="tile">
                      <Icon name={each.icon} size={15} />
                    </span>
                    <span class="welcome-area-text">
                      <strong>{each.label}</strong>
                      <span>{each.blurb}</span>
                    </span>
                  </button>
                )}
              </For>
            </div>
            <button
              type="button"
              class="link-btn welcome-skip"
              onClick={() => void save("livre", "")}
            >
              Pular
            </button>
          </>
        }
      >
        {(chosen) => (
          <>
            <h2 class="welcome-title">{chosen().label}</h2>
            <p class="lede">
              Conte em uma frase o que você estuda e onde tem mais dificuldade.
              O tutor lê isso antes de cada aula.
            </p>
            <div class="welcome-more">
              <textarea
                ref={(box) => (sentenceBox = box)}
                rows={3}
                aria-label={chosen().label}
                placeholder={chosen().example}
                value={sentence()}
                onInput={(event) => onInput(event.currentTarget)}
                onKeyDown={(event) => {
                  if (!isSubmitKey(event)) return;
                  event.preventDefault();
                  void save(chosen().id, sentence());
                }}
              />
              <div class="prompt-bar">
                <button
                  type="button"
                  class="btn ghost small"
                  onClick={() => setAreaId("")}
                >
                  <Icon name="chevronLeft" size={14} />
                  Voltar
                </button>
                <span class="grow" />
                <button
                  type="button"
                  class="btn ghost small"
                  disabled={saving()}
                  onClick={() => {
                    setSentence("");
                    void save(chosen().id, "");
                  }}
                >
                  Agora não
                </button>
                <button
                  type="button"
                  class="btn primary small"
                  disabled={saving() || sentence().trim() === ""}
                  onClick={() => void save(chosen().id, sentence())}
                >
                  Começar
                  <Icon name="arrowRight" size={14} />
                </button>
              </div>
            </div>
            <p class="welcome-note">
              Dá para mudar depois em Configurações › Tutor.
            </p>
          </>
        )}
      </Show>
    </div>
  );
}
