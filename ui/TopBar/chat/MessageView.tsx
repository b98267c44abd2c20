import {
  createMemo,
  createSignal,
  For,
  Index,
  Match,
  Show,
  Switch,
  type JSX,
} from "solid-js";
import type { MessageRecord, SessionPhase } from "../../ipc";
import { MarkdownView, prepareMarkdown } from "../../markdown";
import { Icon } from "../../controls";
import {
  makeReplyParser,
  parseReply,
  readLearnerBody,
  type AnswerChoice,
  type LearnerBody,
  type ReplyBlock,
  type TutorQuestion,
} from "./reply";

export const PHASE_LABELS: Readonly<Record<SessionPhase, string>> = {
  probe: "Diagnóstico",
  plan: "Planejando",
  teach: "Ensinando",
  practice: "Prática",
  done: "Concluído",
};

const optionLetter = (index: number) => String.fromCharCode(65 + index);

const isIndex = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0;

/** The choice of a stored body, or undefined when the model-made fields do not hold. */
function choiceOf(value: unknown): AnswerChoice | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const choice = value as AnswerChoice;
  return isIndex(choice.index) ? choice : undefined;
}

export type QuestionCardProps = {
  q: TutorQuestion;
  pending?: boolean;
  selected?: number | null;
  onSelect?: (index: number) => void;
  answered?: AnswerChoice;
};

export function questionKindLabel(q: TutorQuestion): string {
  if (q.kind === "ink") return "Resolva no quadro";
  if (q.kind === "open") return "Resposta aberta";
  if (q.answer !== undefined) return "Múltipla escolha";
  return q.survey ? "Sem certo ou errado" : "O tutor corrige na resposta";
}

/** The state class of one option: neutral pick, or the verdict of a graded answer. */
export function optionClass(
  q: TutorQuestion,
  index: number,
  answered: AnswerChoice | undefined,
  selected: number | null | undefined,
): string {
  if (!answered || q.answer === undefined) {
    const picked = answered ? answered.index : selected;
    return picked === index ? "selected" : "";
  }
  if (answered.index === index) {
    if (answered.correct === null) return "selected";
    return answered.correct ? "right" : "wrong";
  }
  return answered.correct === false && answered.correctIndex === index
    ? "right"
    : "";
}

const KIND_ICONS: Record<string, string> = {
  ink: "pen",
  choice: "check",
  open: "book",
};

export function QuestionCard(props: QuestionCardProps): JSX.Element {
  const options = () =>
    props.q.kind === "choice" && Array.isArray(props.q.options)
      ? props.q.options
      : [];
  return (
    <div
      class={`question ${props.q.kind}`}
      classList={{ pending: Boolean(props.pending) }}
    >
      <div class="q-kind">
        <Icon name={KIND_ICONS[props.q.kind] ?? "book"} size={14} />
        <span>{questionKindLabel(props.q)}</span>
      </div>
      <MarkdownView text={String(props.q.prompt)} class="q-prompt" />
      <Show when={options().length > 0}>
        <div class="q-options">
          <For each={options()}>
            {(option, index) => (
              <button
                type="button"
                class={`q-option ${optionClass(props.q, index(), props.answered, props.selected)}`.trim()}
                disabled={!props.pending}
                onClick={() => props.onSelect?.(index())}
              >
                <span class="q-letter">{optionLetter(index())}</span>
                <MarkdownView text={String(option)} class="q-option-text" />
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}

function readChip(pages: number[]): string {
  return pages.length === 1
    ? ` Leu a página ${pages[0]}`
    : ` Leu as páginas ${pages.join(", ")}`;
}

type Item<T extends ReplyBlock["type"]> = Extract<ReplyBlock, { type: T }>;
const itemOf =
  <T extends ReplyBlock["type"]>(type: T) =>
  (item: ReplyBlock): Item<T> | false =>
    item.type === type ? (item as Item<T>) : false;
const mdOf = itemOf("md");
const questionOf = itemOf("question");
const learnedOf = itemOf("learned");
const phaseOf = itemOf("phase");
const readOf = itemOf("read");

export type TutorMessageProps = {
  id?: string;
  text: string;
  streaming?: boolean;
  error?: string;
  pending?: boolean;
  selected?: number | null;
  onSelect?: (index: number) => void;
  answered?: AnswerChoice;
  /** False when the reply's page request got no read: its chip would claim one. */
  readAnswered?: boolean;
};

export function TutorMessage(props: TutorMessageProps): JSX.Element {
  const parse = makeReplyParser();
  const items = createMemo<ReplyBlock[]>(() =>
    typeof props.text === "string"
      ? parse(props.text, Boolean(props.streaming))
      : [],
  );
  return (
    <div class="msg assistant" data-msg={props.id}>
      {/* By position: while a reply streams, an item keeps its elements as its text grows. */}
      <Index each={items()}>
        {(item) => (
          <Switch>
            <Match when={mdOf(item())}>
              {(md) => (
                <MarkdownView text={md().text} streaming={props.streaming} />
              )}
            </Match>
            <Match when={questionOf(item())}>
              {(question) => (
                <QuestionCard
                  q={question().question}
                  pending={props.pending ?? false}
                  selected={props.selected}
                  onSelect={props.onSelect}
                  answered={props.answered}
                />
              )}
            </Match>
            <Match when={item().type === "plan"}>
              <div class="chip">
                <Icon name="map" size={14} />
                {" Plano atualizado"}
              </div>
            </Match>
            <Match when={learnedOf(item())}>
              {(learned) => (
                <div
                  class="chip good"
                  title={learned()
                    .nodes.map((node) => node.statement)
                    .join("\n")}
                >
                  <Icon name="graph" size={14} />
                  {` +${learned().nodes.length} no grafo`}
                </div>
              )}
            </Match>
            <Match when={phaseOf(item())}>
              {(phase) => (
                <div class="chip">{`Fase: ${PHASE_LABELS[phase().phase]}`}</div>
              )}
            </Match>
            <Match when={props.readAnswered !== false && readOf(item())}>
              {(read) => (
                <div class="chip">
                  <Icon name="book" size={14} />
                  {readChip(read().pages)}
                </div>
              )}
            </Match>
          </Switch>
        )}
      </Index>
      <Show when={props.streaming && props.text === ""}>
        <div class="typing" aria-label="Escrevendo…">
          <span />
          <span />
          <span />
        </div>
      </Show>
      <Show when={props.error}>
        <div class="error-box">{props.error}</div>
      </Show>
    </div>
  );
}

const PNG_PREFIX = "data:image/png;base64,";

export type LearnerMessageProps = { id: string; body: LearnerBody };

export function LearnerMessage(props: LearnerMessageProps): JSX.Element {
  const [unfolded, setUnfolded] = createSignal(false);
  const [zoomed, setZoomed] = createSignal(false);
  const choice = () => choiceOf(props.body.choice);
  const text = () =>
    typeof props.body.text === "string" ? props.body.text : "";
  const thinking = () =>
    typeof props.body.thinking === "string" ? props.body.thinking : "";
  const ink = () =>
    typeof props.body.ink === "string" && props.body.ink.startsWith(PNG_PREFIX)
      ? props.body.ink
      : undefined;
  const confidence = () =>
    typeof props.body.confidence === "number"
      ? props.body.confidence
      : undefined;
  const page = () =>
    typeof props.body.page === "number" ? props.body.page : undefined;
  const verdict = () => {
    const c = choice();
    if (!c || c.correct == null) return "";
    return c.correct ? " · correta" : " · incorreta";
  };
  return (
    <div class="msg user" data-msg={props.id}>
      <Show when={choice()}>
        {(c) => (
          <div
            class="answer-line"
            classList={{
              right: c().correct === true,
              wrong: c().correct === false,
            }}
          >
            {`Opção ${optionLetter(c().index)}${verdict()}`}
          </div>
        )}
      </Show>
      <Show when={page() !== undefined}>
        <div class="about-page">
          {"Sobre a "}
          <button
            type="button"
            class="cite"
            data-page={page()}
            title="Abrir a página"
          >
            {`p. ${page()}`}
          </button>
        </div>
      </Show>
      <Show when={text().trim() !== ""}>
        <div class="user-text">{text()}</div>
      </Show>
      <Show when={ink()}>
        {(src) => (
          <img
            class="ink-image"
            classList={{ zoomed: zoomed() }}
            src={src()}
            alt="Resolução à mão"
            onClick={() => setZoomed((z) => !z)}
          />
        )}
      </Show>
      <Show when={confidence() !== undefined || thinking().trim() !== ""}>
        <div class="meta">
          <Show when={confidence() !== undefined}>
            <span class="confidence">
              <span class="confidence-bar">
                <span style={{ width: `${confidence()}%` }} />
              </span>
              {`confiança ${confidence()}%`}
            </span>
          </Show>
          <Show when={thinking().trim() !== ""}>
            <button
              type="button"
              class="link-btn"
              onClick={() => setUnfolded((u) => !u)}
            >
              {unfolded() ? "ocultar pensamento" : "ver pensamento"}
            </button>
          </Show>
        </div>
      </Show>
      <Show when={unfolded() && thinking().trim() !== ""}>
        <div class="thinking-view">{thinking()}</div>
      </Show>
    </div>
  );
}

/** Renders a stored message's Markdown ahead, as `MessageView` will draw it (prepareMarkdown). */
export function prepareMessage(m: MessageRecord, cites: boolean): void {
  if (m.role !== "assistant" || typeof m.body.text !== "string") return;
  for (const item of parseReply(m.body.text)) {
    const md = mdOf(item);
    if (md) prepareMarkdown(md.text, cites);
    const question = questionOf(item);
    if (!question) continue;
    prepareMarkdown(String(question.question.prompt), cites);
    const options = question.question.options;
    if (question.question.kind === "choice" && Array.isArray(options))
      for (const option of options) prepareMarkdown(String(option), cites);
  }
}

export type MessageViewProps = {
  m: MessageRecord;
  /** `m` is the reply so far, still arriving: it has no id of its own yet. */
  streaming?: boolean;
  next?: MessageRecord;
  pending?: boolean;
  selected?: number | null;
  onSelect?: (index: number) => void;
  readAnswered?: boolean;
};

export function MessageView(props: MessageViewProps): JSX.Element {
  const answered = () => {
    const next = props.next;
    return next && next.role === "user"
      ? choiceOf(next.body.choice)
      : undefined;
  };
  const error = () =>
    typeof props.m.body.error === "string" ? props.m.body.error : undefined;
  return (
    <Show
      when={props.m.role === "assistant"}
      fallback={
        <LearnerMessage id={props.m.id} body={readLearnerBody(props.m.body)} />
      }
    >
      <TutorMessage
        id={props.streaming ? undefined : props.m.id}
        text={typeof props.m.body.text === "string" ? props.m.body.text : ""}
        streaming={props.streaming}
        error={error()}
        pending={props.pending}
        selected={props.selected}
        onSelect={props.onSelect}
        answered={answered()}
        readAnswered={props.readAnswered}
      />
    </Show>
  );
}
