import { For, Match, Show, Switch, type JSX } from "solid-js";
import { Icon } from "../controls";
import { MicButton } from "../dictation";
import type { ReviewCard } from "../ipc";
import { MarkdownView } from "../markdown";
import type { ReviewStep } from "./queue";
import { intervalLabel, storedQuestion } from "./teacher";

export const REVIEW_RATINGS = [
  { rating: 1, label: "Errei", hint: "Não lembrei ou errei" },
  { rating: 2, label: "Difícil", hint: "Lembrei com esforço ou pela metade" },
  { rating: 3, label: "Bom", hint: "Lembrei certo" },
  { rating: 4, label: "Fácil", hint: "Lembrei na hora, sem dúvida" },
] as const;

export type CardViewProps = {
  card: ReviewCard;
  step: ReviewStep;
  answer: string;
  error: string | null;
  saveError: string | null;
  setAnswer: (text: string) => void;
  answerRef: (box: HTMLTextAreaElement) => void;
  answerBox: () => HTMLTextAreaElement | undefined;
  onSubmit: (forgot: boolean) => void;
  onRate: (rating: number) => void;
};

const ANSWER_MAX_HEIGHT_PX = 260;

/** The card on show: its question, the answer or self-review, then the idea and the ratings. */
export function CardView(props: CardViewProps): JSX.Element {
  const question = () => {
    const s = props.step;
    const own = s.kind === "asking" ? null : s.question;
    return own ?? storedQuestion(props.card.node.id);
  };
  const fit = (box: HTMLTextAreaElement) => {
    box.style.height = "auto";
    box.style.height = `${Math.min(box.scrollHeight, ANSWER_MAX_HEIGHT_PX)}px`;
  };
  const graded = () => (props.step.kind === "graded" ? props.step : null);
  const learnerAnswer = () => {
    const s = props.step;
    return s.kind === "grading" || s.kind === "graded" ? s.answer : "";
  };

  return (
    <div class="review-card">
      <span class="review-topic">{props.card.node.label}</span>
      <Show
        when={props.step.kind !== "asking"}
        fallback={<p class="review-wait">Preparando a pergunta…</p>}
      >
        <Show
          when={question()}
          fallback={
            <h2 class="review-question">O que você lembra sobre isso?</h2>
          }
        >
          {(text) => <MarkdownView class="review-question" text={text()} />}
        </Show>
        <Switch>
          <Match
            when={
              props.step.kind === "answering" && props.step.question !== null
            }
          >
            <textarea
              ref={props.answerRef}
              class="review-answer"
              rows={3}
              aria-label="Sua resposta"
              placeholder="Sua resposta, com suas palavras"
              value={props.answer}
              onInput={(event) => {
                props.setAnswer(event.currentTarget.value);
                fit(event.currentTarget);
              }}
              onKeyDown={(event) => {
                if (
                  event.key !== "Enter" ||
                  event.shiftKey ||
                  event.isComposing
                )
                  return;
                event.preventDefault();
                if (props.answer.trim()) props.onSubmit(false);
              }}
            />
            <div class="review-actions">
              <MicButton
                target={props.answerBox}
                size={16}
                hint={props.card.node.label}
              />
              <span class="grow" />
              <button
                type="button"
                class="btn ghost"
                onClick={() => props.onSubmit(true)}
              >
                Não lembro
              </button>
              <button
                type="button"
                class="btn primary"
                disabled={props.answer.trim() === ""}
                onClick={() => props.onSubmit(false)}
              >
                Responder
                <Icon name="arrowRight" size={14} />
              </button>
            </div>
          </Match>
          <Match when={props.step.kind === "answering"}>
            <p class="review-self">Tente lembrar antes de ver.</p>
            <div class="review-actions">
              <button
                type="button"
                class="btn primary"
                onClick={() => props.onSubmit(false)}
              >
                Mostrar a ideia
              </button>
            </div>
          </Match>
          <Match when={props.step.kind === "grading"}>
            <div class="review-bubble">{learnerAnswer()}</div>
            <p class="review-wait">Corrigindo…</p>
          </Match>
          <Match when={graded()}>
            {(now) => (
              <>
                <Show when={now().answer !== ""}>
                  <div class="review-bubble">{now().answer}</div>
                </Show>
                <Show when={now().feedback !== ""}>
                  <MarkdownView class="review-feedback" text={now().feedback} />
                </Show>
                <div class="review-idea">
                  <h3>A ideia</h3>
                  <MarkdownView text={props.card.node.statement} />
                </div>
                <Ratings
                  card={props.card}
                  suggested={now().rating}
                  onRate={props.onRate}
                />
                <Show when={props.saveError}>
                  <p class="review-error" role="alert">
                    {props.saveError}
                  </p>
                </Show>
              </>
            )}
          </Match>
        </Switch>
      </Show>
      <Show when={props.error}>
        <p class="review-error" role="alert">
          {props.error} A revisão segue sem o tutor.
        </p>
      </Show>
    </div>
  );
}

function Ratings(props: {
  card: ReviewCard;
  suggested: number | null;
  onRate: (rating: number) => void;
}): JSX.Element {
  return (
    <>
      <div class="review-ratings" role="group" aria-label="Como foi lembrar?">
        <For each={REVIEW_RATINGS}>
          {(each) => (
            <button
              type="button"
              class="review-rating"
              classList={{ suggested: props.suggested === each.rating }}
              title={`${each.hint} (${each.rating})`}
              onClick={() => props.onRate(each.rating)}
            >
              <strong>{each.label}</strong>
              <span class="review-interval">
                {intervalLabel(props.card.intervals[each.rating - 1] ?? 0)}
              </span>
              <Show when={props.suggested === each.rating}>
                <span class="review-badge">sugestão</span>
              </Show>
            </button>
          )}
        </For>
      </div>
      <p class="review-keys">
        {props.suggested !== null ? "Enter aceita a sugestão do tutor · " : ""}1
        a 4 escolhem · a data é quando ela volta
      </p>
    </>
  );
}
