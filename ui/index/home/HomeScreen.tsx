import {
  createEffect,
  createMemo,
  createSignal,
  For,
  on,
  Show,
  type JSX,
} from "solid-js";
import type { DocumentRecord, SessionMode } from "../../ipc";
import { MicButton } from "../../dictation";
import {
  appLoaded,
  chosenMaterial,
  currentAccount,
  currentSettings,
  docList,
  goalDraft,
  greeting,
  openSettings,
  pickPdfs,
  sessionList,
  setChosenMaterial,
  setGoalDraft,
  tutorPrefs,
} from "../../store";
import { TopBar, createPopup } from "../../TopBar";
import { Icon, IconButton } from "../../controls";
import { ContinueColumn } from "./ContinueColumn";
import { HeroMascot } from "./HeroMascot";
import { isSubmitKey, Onboarding } from "./Onboarding";
import { createSessionStart } from "./startSession";
import { startersFor } from "../../tutor";
import { TodayColumn } from "./TodayColumn";
import { modelName, tutorReady } from "./tutor";

export const MATERIAL_MENU_LIMIT = 8;
const GOAL_MAX_HEIGHT_PX = 220;

/** The greeting, with the first word of the learner's name when there is one. */
export function greetingLine(name: string | undefined): string {
  const first = (name ?? "").trim().split(" ")[0];
  return first ? `${greeting()}, ${first}` : greeting();
}

function focusGoal() {
  document.getElementById("goal-input")?.focus();
}

/** Where every session begins. */
export function HomeScreen(): JSX.Element {
  const [mode, setMode] = createSignal<SessionMode>("teach");
  const session = createSessionStart();

  const settingsReady = () => currentSettings() !== null;
  const prefs = createMemo(() => tutorPrefs(currentSettings()));
  const setupNeeded = () =>
    settingsReady() &&
    currentAccount() !== undefined &&
    !tutorReady(currentSettings());
  const showOnboarding = () =>
    settingsReady() &&
    appLoaded() &&
    sessionList().length === 0 &&
    !prefs().area &&
    !setupNeeded();
  const openCount = () =>
    sessionList().filter((each) => each.phase !== "done").length;
  const starters = () => startersFor(String(prefs().area ?? ""));

  return (
    <div class="screen home-screen">
      <TopBar crumbs={[{ label: "Início" }]} />
      <div class="subbar">
        <div class="seg" role="radiogroup" aria-label="Modo da sessão">
          <ModeButton
            mode="teach"
            label="Aprender"
            current={mode()}
            set={setMode}
          />
          <ModeButton
            mode="practice"
            label="Praticar"
            current={mode()}
            set={setMode}
          />
        </div>
        <span class="status-pill">
          <span class="dot" classList={{ live: openCount() > 0 }} />
          {openCount() === 1 ? "Sessão em andamento" : "Sessões em andamento"}
          <span class="count">{openCount()}</span>
        </span>
      </div>
      <div class="scroll">
        <div class="hero">
          <HeroMascot busy={session.starting()} worried={setupNeeded()} />
          <Show when={!showOnboarding()} fallback={<Onboarding />}>
            <GoalArea
              mode={mode()}
              setupNeeded={setupNeeded()}
              starting={session.starting()}
              error={session.error()}
              onStart={() => void session.start(mode())}
            />
          </Show>
        </div>
        <Show when={!showOnboarding()}>
          <div class="board">
            <ContinueColumn
              starters={starters()}
              onStarter={(text) => {
                setGoalDraft(text);
                focusGoal();
              }}
            />
            <TodayColumn />
          </div>
        </Show>
      </div>
    </div>
  );
}

function ModeButton(props: {
  mode: SessionMode;
  label: string;
  current: SessionMode;
  set: (mode: SessionMode) => void;
}): JSX.Element {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={props.current === props.mode}
      classList={{ on: props.current === props.mode }}
      onClick={() => props.set(props.mode)}
    >
      {props.label}
    </button>
  );
}

type GoalAreaProps = {
  mode: SessionMode;
  setupNeeded: boolean;
  starting: boolean;
  error: string | null;
  onStart: () => void;
};

function GoalArea(props: GoalAreaProps): JSX.Element {
  let goalBox: HTMLTextAreaElement | undefined;
  const practice = () => props.mode === "practice";
  const teacherModel = () => currentSettings()?.teacher?.model ?? "";
  const canSend = () =>
    !props.starting && (goalDraft().trim() !== "" || chosenMaterial() !== null);

  // Grows with its content between the style sheet's bounds; the store may
  // change the text too (a starter, the command palette).
  const fit = () => {
    if (!goalBox) return;
    goalBox.style.height = "auto";
    goalBox.style.height = `${Math.min(goalBox.scrollHeight, GOAL_MAX_HEIGHT_PX)}px`;
  };
  createEffect(on(goalDraft, fit));

  const placeholder = () => {
    if (chosenMaterial())
      return "O que estudar nele? Ex.: capítulo 3. Deixe vazio para o material inteiro";
    return practice()
      ? "Ex.: integrais por substituição"
      : "Ex.: por que a regra da cadeia funciona";
  };

  return (
    <>
      <p class="greet">{greetingLine(currentAccount()?.name)}</p>
      <h1>
        {practice() ? "O que você quer praticar?" : "O que você quer entender?"}
      </h1>
      <p class="lede">
        {practice()
          ? "Problemas variados, sem dizer qual método usar, com dicas só quando você travar."
          : "O tutor descobre até onde vai o seu entendimento e ensina a partir dali, um passo por vez."}
      </p>
      <Show when={props.setupNeeded}>
        <button
          type="button"
          class="setup"
          onClick={() => openSettings("account")}
        >
          Entre na sua conta para o tutor responder
          <Icon name="arrowRight" size={14} />
        </button>
      </Show>
      <div class="prompt">
        <Show when={chosenMaterial()}>
          {(material) => (
            <div class="goal-doc">
              <span class="goal-doc-tag">PDF</span>
              <span class="goal-doc-text">
                <strong>{material().title}</strong>
                <span>
                  {material().pages} páginas · o tutor ensina a partir deste
                  material
                </span>
              </span>
              <IconButton
                class="icon-btn small"
                label="Tirar o material"
                onClick={() => setChosenMaterial(null)}
              >
                <Icon name="x" size={14} />
              </IconButton>
            </div>
          )}
        </Show>
        <textarea
          ref={(box) => (goalBox = box)}
          id="goal-input"
          rows={2}
          aria-label={
            practice()
              ? "O que você quer praticar?"
              : "O que você quer entender?"
          }
          placeholder={placeholder()}
          value={goalDraft()}
          onInput={(event) => setGoalDraft(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (!isSubmitKey(event)) return;
            event.preventDefault();
            props.onStart();
          }}
        />
        <div class="prompt-bar">
          <Show when={currentSettings()}>
            <button
              type="button"
              class="chip-btn"
              title="Trocar o modelo do tutor"
              onClick={() => openSettings("models")}
            >
              <Icon name="sparkle" size={13} />
              {teacherModel() ? modelName(teacherModel()) : "Escolher modelo"}
            </button>
          </Show>
          <MaterialMenu onChosen={() => goalBox?.focus()} />
          <span class="grow" />
          <span class="hint">Enter para começar</span>
          <MicButton target={() => goalBox} size={16} tip="below" />
          <button
            type="button"
            class="send"
            aria-label="Começar"
            disabled={!canSend()}
            onClick={() => props.onStart()}
          >
            <Icon name="send" size={16} />
          </button>
        </div>
      </div>
      <Show when={props.error !== null}>
        <p class="goal-error" role="alert">
          {props.error}
        </p>
      </Show>
    </>
  );
}

function MaterialMenu(props: { onChosen: () => void }): JSX.Element {
  const popup = createPopup();
  const docs = () => docList().slice(0, MATERIAL_MENU_LIMIT);
  const choose = (doc: DocumentRecord) => {
    setChosenMaterial(doc);
    popup.setOpen(false);
    props.onChosen();
  };
  return (
    <div class="material-anchor" ref={popup.ref}>
      <button
        type="button"
        class="chip-btn"
        classList={{ on: chosenMaterial() !== null }}
        title="Estudar a partir de um PDF"
        aria-expanded={popup.open()}
        onClick={() => popup.toggle()}
      >
        <Icon name="book" size={13} />
        Material
      </button>
      <Show when={popup.open()}>
        <div class="menu up material-menu" role="menu">
          <button
            type="button"
            role="menuitem"
            class="menu-item"
            onClick={() => {
              popup.setOpen(false);
              pickPdfs();
            }}
          >
            <Icon name="plus" size={15} />
            <span class="grow">Importar PDF…</span>
            <span class="menu-note">ou solte na janela</span>
          </button>
          <Show when={docs().length > 0}>
            <div class="menu-heading">Da biblioteca</div>
            <For each={docs()}>
              {(doc) => (
                <button
                  type="button"
                  role="menuitem"
                  class="menu-item"
                  classList={{ on: chosenMaterial()?.id === doc.id }}
                  onClick={() => choose(doc)}
                >
                  <span class="menu-title">{doc.title}</span>
                  <span class="menu-note">{doc.pages} p.</span>
                </button>
              )}
            </For>
          </Show>
        </div>
      </Show>
    </div>
  );
}
