import { For, Show, type JSX } from "solid-js";
import { Card, Segmented, SettingsRow, Switch, Icon } from "../controls";
import { ABOUT_MAX_LENGTH, MODEL_INFO, STUDY_AREAS } from "../tutor";
import { PEN_SIZES, validPenSize, validSide } from "../ink";
import type { TutorPrefs } from "../ipc";
import { RemindersCard } from "../reminder";
import {
  codePointLength,
  currentAccount,
  cutToCodePoints,
  inkAutoOpen,
  inkGrid,
  inkPenOnly,
  inkPressure,
  inkSide,
  inkSize,
  setInkAutoOpen,
  setInkGrid,
  setInkPenOnly,
  setInkPressure,
  setInkSide,
  setInkSize,
} from "../store";
import { createPopup } from "../TopBar";
import "./tabs.css";

export type TutorOption = { id: string; label: string; hint?: string };

export const ANSWER_LANGUAGES: readonly TutorOption[] = [
  { id: "auto", label: "Automático", hint: "o idioma em que você escreve" },
  { id: "pt-BR", label: "Português (Brasil)" },
  { id: "pt-PT", label: "Português (Portugal)" },
  { id: "en", label: "English" },
  { id: "es", label: "Español" },
  { id: "fr", label: "Français" },
  { id: "de", label: "Deutsch" },
  { id: "it", label: "Italiano" },
];

export const LEVEL_OPTIONS: readonly TutorOption[] = [
  {
    id: "simple",
    label: "Simples",
    hint: "Linguagem do dia a dia, termos técnicos sempre explicados, mais analogias.",
  },
  {
    id: "standard",
    label: "Padrão",
    hint: "Apresenta cada termo técnico com uma definição curta e depois usa.",
  },
  {
    id: "technical",
    label: "Técnico",
    hint: "Vocabulário preciso e notação formal; pula o básico se você não mostrar dúvida.",
  },
];

export const STYLE_OPTIONS: readonly TutorOption[] = [
  {
    id: "socratic",
    label: "Socrático",
    hint: "Conduz com perguntas: você dá cada passo e ele só confirma ou completa.",
  },
  {
    id: "balanced",
    label: "Equilibrado",
    hint: "Pede um palpite, explica o passo e confere com uma pergunta.",
  },
  {
    id: "direct",
    label: "Direto",
    hint: "Explica cada passo com um exemplo primeiro e depois confere com uma pergunta.",
  },
];

export const LENGTH_OPTIONS: readonly TutorOption[] = [
  { id: "short", label: "Curtas", hint: "Duas a quatro frases por mensagem." },
  {
    id: "medium",
    label: "Médias",
    hint: "Uma ideia por mensagem, em parágrafos curtos.",
  },
  {
    id: "long",
    label: "Detalhadas",
    hint: "Alguns parágrafos com um exemplo resolvido.",
  },
];

export function optionHint(
  options: readonly TutorOption[],
  id: string,
): string | undefined {
  return options.find((option) => option.id === id)?.hint;
}

export const ABOUT_PLACEHOLDER =
  "Ex.: Faço engenharia elétrica, 3º semestre. Tenho prova de cálculo em dezembro. Entendo melhor com exemplos de circuitos e de música.";

export function LanguageSelect(props: {
  value: string;
  onChange: (id: string) => void;
}): JSX.Element {
  const popup = createPopup();
  // An unknown stored id shows the first entry; the stored value stays until a choice.
  const shown = () =>
    ANSWER_LANGUAGES.find((each) => each.id === props.value) ??
    ANSWER_LANGUAGES[0]!;
  return (
    <div class="lang-select" ref={popup.ref}>
      <button
        type="button"
        class="lang-trigger"
        aria-haspopup="listbox"
        aria-expanded={popup.open()}
        onClick={() => popup.toggle()}
      >
        <span class="lang-label">{shown().label}</span>
        <Show when={shown().hint}>
          <span class="lang-hint">{shown().hint}</span>
        </Show>
        <Icon name="chevronDown" size={14} />
      </button>
      <Show when={popup.open()}>
        <div class="lang-menu" role="listbox" aria-label="Idioma das respostas">
          <For each={ANSWER_LANGUAGES}>
            {(each) => (
              <button
                type="button"
                role="option"
                class="lang-option"
                aria-selected={each.id === props.value}
                onClick={() => {
                  props.onChange(each.id);
                  popup.setOpen(false);
                }}
              >
                <span>{each.label}</span>
                <Show
                  when={each.id === props.value}
                  fallback={
                    <Show when={each.hint}>
                      <span class="lang-hint faint">{each.hint}</span>
                    </Show>
                  }
                >
                  <Icon name="check" size={14} />
                </Show>
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}

export function TutorTab(props: {
  value: TutorPrefs;
  set: (fields: Partial<TutorPrefs>) => void;
}): JSX.Element {
  const about = () => String(props.value.about ?? "");
  const length = () => codePointLength(about());
  const onInput = (box: HTMLTextAreaElement) => {
    const text = cutToCodePoints(box.value, ABOUT_MAX_LENGTH);
    if (text !== box.value) box.value = text;
    props.set({ about: text });
  };
  return (
    <>
      <Card
        title="Como o tutor fala"
        line="Vale para as próximas mensagens, inclusive nas sessões já abertas."
      >
        <SettingsRow
          title="Idioma das respostas"
          hint="Independe do idioma do material: um livro em inglês pode ser ensinado em português."
        >
          <LanguageSelect
            value={props.value.language}
            onChange={(language) => props.set({ language })}
          />
        </SettingsRow>
        <SettingsRow
          title="Nível da explicação"
          hint={optionHint(LEVEL_OPTIONS, props.value.level)}
          stack
        >
          <Segmented
            options={LEVEL_OPTIONS}
            value={props.value.level}
            label="Nível da explicação"
            onChange={(level) => props.set({ level })}
          />
        </SettingsRow>
        <SettingsRow
          title="Jeito de ensinar"
          hint={optionHint(STYLE_OPTIONS, props.value.style)}
          stack
        >
          <Segmented
            options={STYLE_OPTIONS}
            value={props.value.style}
            label="Jeito de ensinar"
            onChange={(style) => props.set({ style })}
          />
        </SettingsRow>
        <SettingsRow
          title="Tamanho das mensagens"
          hint={optionHint(LENGTH_OPTIONS, props.value.length)}
          stack
        >
          <Segmented
            options={LENGTH_OPTIONS}
            value={props.value.length}
            label="Tamanho das mensagens"
            onChange={(length) => props.set({ length })}
          />
        </SettingsRow>
      </Card>
      <Card
        title="Sobre você"
        line="O que você estuda, para quê e do que gosta. O tutor usa isso para escolher exemplos e o ponto de partida."
      >
        <SettingsRow
          title="Estudo para"
          hint="Escolhe as ideias de objetivo da tela inicial."
        >
          <select
            class="area-select"
            aria-label="Estudo para"
            onChange={(event) => props.set({ area: event.currentTarget.value })}
          >
            <option value="" selected={!props.value.area}>
              Não escolhido
            </option>
            <For each={STUDY_AREAS}>
              {(area) => (
                <option value={area.id} selected={area.id === props.value.area}>
                  {area.label}
                </option>
              )}
            </For>
          </select>
        </SettingsRow>
        <div class="about-box">
          <textarea
            rows={4}
            aria-label="Sobre você"
            placeholder={ABOUT_PLACEHOLDER}
            value={about()}
            onInput={(event) => onInput(event.currentTarget)}
          />
          <span
            class="about-count"
            classList={{ full: length() >= ABOUT_MAX_LENGTH }}
          >
            {`${length()}/${ABOUT_MAX_LENGTH}`}
          </span>
        </div>
      </Card>
      <RemindersCard />
    </>
  );
}

const SIDE_OPTIONS = [
  { id: "left", label: "Esquerda" },
  { id: "right", label: "Direita" },
];

const SIZE_NAMES = ["Fina", "Média", "Grossa"];
// The dots are drawn by the style sheet, twice the pen width across.
const SIZE_OPTIONS = PEN_SIZES.map((size, index) => ({
  id: String(size),
  label: "",
  aria: SIZE_NAMES[index],
}));

export const SIDE_HINTS = {
  left: "À esquerda: para quem escreve com a mão esquerda direto na tela, a mão não cobre a conversa.",
  right: "À direita da conversa.",
};

export function PenTab(): JSX.Element {
  return (
    <>
      <Card
        title="Quadro"
        line="O painel onde você resolve à mão. Essas escolhas ficam neste computador."
      >
        <SettingsRow
          title="Lado do quadro"
          hint={SIDE_HINTS[validSide(inkSide())]}
        >
          <Segmented
            options={SIDE_OPTIONS}
            value={validSide(inkSide())}
            label="Lado do quadro"
            onChange={setInkSide}
          />
        </SettingsRow>
        <SettingsRow
          title="Abrir sozinho"
          hint="Abre o quadro quando o tutor pede uma resposta à mão."
        >
          <Switch
            on={inkAutoOpen()}
            label="Abrir sozinho"
            onChange={setInkAutoOpen}
          />
        </SettingsRow>
        <SettingsRow
          title="Grade"
          hint="Quadriculado de fundo. Também dá para alternar com G no quadro."
        >
          <Switch on={inkGrid()} label="Grade" onChange={setInkGrid} />
        </SettingsRow>
      </Card>
      <Card title="Caneta">
        <SettingsRow
          title="Espessura padrão"
          hint="No quadro, [ e ] trocam a espessura."
        >
          <Segmented
            class="sizes"
            options={SIZE_OPTIONS}
            value={String(validPenSize(inkSize()))}
            label="Espessura padrão"
            onChange={(id) => setInkSize(Number(id))}
          />
        </SettingsRow>
        <SettingsRow
          title="Sensível à pressão"
          hint="O traço engrossa quanto mais força você faz. Desligue se a caneta deixar traços falhados."
        >
          <Switch
            on={inkPressure()}
            label="Sensível à pressão"
            onChange={setInkPressure}
          />
        </SettingsRow>
        <SettingsRow
          title="Ignorar a palma da mão"
          hint="O toque com dedo ou palma move o quadro em vez de riscar. Depois que você usa a caneta, isso já vale até sair da sessão; ligue para valer sempre."
        >
          <Switch
            on={inkPenOnly()}
            label="Ignorar a palma da mão"
            onChange={setInkPenOnly}
          />
        </SettingsRow>
      </Card>
    </>
  );
}

export const MODEL_NOT_OFFERED =
  "Indisponível: sua conta não inclui este modelo.";

export function ModelTab(props: {
  value: string;
  onChange: (id: string) => void;
}): JSX.Element {
  // The account offers only the models it lists; an offline record has no list.
  const offered = (id: string) => {
    const models = currentAccount()?.models;
    return !Array.isArray(models) || models.includes(id);
  };
  return (
    <Card
      title="Modelo do tutor"
      line="Os dois ensinam do mesmo jeito; muda o cuidado com que explicam."
    >
      <div class="model-list" role="radiogroup" aria-label="Modelo do tutor">
        <For each={Object.entries(MODEL_INFO)}>
          {([id, info]) => (
            <button
              type="button"
              role="radio"
              class="model-option"
              aria-checked={id === props.value}
              classList={{ on: id === props.value }}
              disabled={!offered(id)}
              onClick={() => props.onChange(id)}
            >
              <span class="model-radio" />
              <span class="model-text">
                <strong>{info.name}</strong>
                <span>{info.about}</span>
                <Show when={!offered(id)}>
                  <small class="model-unavailable">{MODEL_NOT_OFFERED}</small>
                </Show>
              </span>
            </button>
          )}
        </For>
      </div>
    </Card>
  );
}

export { VoiceTab } from "./VoiceTab";
