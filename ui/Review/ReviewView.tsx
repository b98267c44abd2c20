import {
  createSignal,
  For,
  Match,
  onCleanup,
  onMount,
  Show,
  Switch,
  untrack,
  type JSX,
} from "solid-js";
import { MicButton } from "../dictation";
import { ipcCommands, type ReviewCard } from "../ipc";
import { Mascot, type MascotLook, type MascotMood } from "../mascot";
import { MarkdownView } from "../markdown";
import {
  currentRoute,
  currentSettings,
  errorText,
  fetchActivity,
  fetchReviewStats,
  fetchSettings,
  formatDay,
  goHome,
  navigate,
  reviewSummary,
  todayBounds,
  withFullStop,
} from "../store";
import { HOME_CRUMB, Icon, TopBar } from "../TopBar";
import "./review.css";
import {
  askQuestion,
  gradeAnswer,
  intervalLabel,
  reviewTeacher,
  storedQuestion,
} from "./teacher";

export const QUEUE_LIMIT = 50;

export const REVIEW_RATINGS = [
  { rating: 1, label: "Errei", hint: "Não lembrei ou errei" },
  { rating: 2, label: "Difícil", hint: "Lembrei com esforço ou pela metade" },
  { rating: 3, label: "Bom", hint: "Lembrei certo" },
  { rating: 4, label: "Fácil", hint: "Lembrei na hora, sem dúvida" },
] as const;

export type ReviewStep =
  | { kind: "asking" }
  | { kind: "answering"; question: string | null }
  | { kind: "grading"; question: string; answer: string }
  | {
      kind: "graded";
      question: string | null;
      answer: string;
      rating: number | null;
      feedback: string;
    };

const GAZE_DOWN: MascotLook = [0, -0.7];
const GAZE_AHEAD: MascotLook = [0, 0];

/** Every card due by the end of today, or the one card of the route's node. */
async function loadQueue(node: string | undefined): Promise<ReviewCard[]> {
  if (currentSettings() === null) await fetchSettings();
  if (node !== undefined) {
    const card = await ipcCommands.reviewCard(node);
    return card ? [card] : [];
  }
  const [, end] = todayBounds();
  return ipcCommands.reviewsDue(end, QUEUE_LIMIT);
}

function fromTextField(event: KeyboardEvent): boolean {
  const target = event.target;
  return (
    target instanceof HTMLElement &&
    target.closest("input, textarea, [contenteditable='true']") !== null
  );
}

/** The review of today's due cards, or of the route's one node, with the tutor when it answers. */
export function ReviewView(): JSX.Element {
  // The screen is rebuilt per node (the stage keys it), so the node is read once.
  const node = untrack(() => {
    const route = currentRoute();
    return route.name === "review" ? route.node : undefined;
  });

  const [cards, setCards] = createSignal<ReviewCard[] | null>(null);
  const [loadError, setLoadError] = createSignal<string | null>(null);
  const [index, setIndex] = createSignal(0);
  const [step, setStep] = createSignal<ReviewStep>({ kind: "asking" });
  const [answer, setAnswer] = createSignal("");
  const [error, setError] = createSignal<string | null>(null);
  const [saveError, setSaveError] = createSignal<string | null>(null);
  const [reviewed, setReviewed] = createSignal(0);
  const questionRequests = new Map<string, Promise<string>>();
  // Set while a rating of the current card is stored; cleared when storing fails.
  let rating = false;
  let alive = true;
  // The index as the async steps compare it; late answers for another card are dropped.
  let shown = 0;
  let answerBox: HTMLTextAreaElement | undefined;

  const card = () => cards()?.[index()];
  const finished = () => {
    const list = cards();
    return list !== null && index() >= list.length;
  };

  function questionFor(next: ReviewCard): Promise<string> {
    const id = next.node.id;
    let request = questionRequests.get(id);
    if (!request) {
      request = askQuestion(next);
      questionRequests.set(id, request);
      request.catch(() => {
        if (questionRequests.get(id) === request) questionRequests.delete(id);
      });
    }
    return request;
  }

  function showCard(i: number): void {
    shown = i;
    setIndex(i);
    setAnswer("");
    setError(null);
    setSaveError(null);
    rating = false;
    const list = cards() ?? [];
    const current = list[i];
    if (!current) return;
    if (!reviewTeacher()) {
      setStep({ kind: "answering", question: null });
      return;
    }
    setStep({ kind: "asking" });
    questionFor(current).then(
      (question) => {
        if (!alive || shown !== i) return;
        setStep({ kind: "answering", question });
        requestAnimationFrame(() => answerBox?.focus());
      },
      (failure: unknown) => {
        if (!alive || shown !== i) return;
        setError(errorText(failure));
        setStep({ kind: "answering", question: null });
      },
    );
    const following = list[i + 1];
    if (following && reviewTeacher())
      questionFor(following).catch(() => {
        // Asked again when its turn comes.
      });
  }

  async function openQueue(): Promise<void> {
    setLoadError(null);
    try {
      const list = await loadQueue(node);
      if (!alive) return;
      setCards(list);
      showCard(0);
    } catch (failure) {
      if (alive) setLoadError(errorText(failure));
    }
  }

  async function submitAnswer(forgot: boolean): Promise<void> {
    const now = step();
    const current = card();
    if (now.kind !== "answering" || !current) return;
    const text = forgot ? "" : answer().trim();
    if (now.question === null) {
      setStep({
        kind: "graded",
        question: null,
        answer: text,
        rating: null,
        feedback: "",
      });
      return;
    }
    if (forgot) {
      setStep({
        kind: "graded",
        question: now.question,
        answer: "",
        rating: 1,
        feedback: "",
      });
      return;
    }
    if (!text) return;
    const question = now.question;
    const i = index();
    setStep({ kind: "grading", question, answer: text });
    try {
      const grade = await gradeAnswer(current, question, text);
      if (!alive || shown !== i) return;
      setStep({ kind: "graded", question, answer: text, ...grade });
    } catch (failure) {
      if (!alive || shown !== i) return;
      setError(errorText(failure));
      setStep({
        kind: "graded",
        question,
        answer: text,
        rating: null,
        feedback: "",
      });
    }
  }

  async function rateCard(value: number): Promise<void> {
    const current = card();
    if (step().kind !== "graded" || !current || rating) return;
    rating = true;
    setSaveError(null);
    const i = index();
    try {
      await ipcCommands.reviewGrade(current.node.id, value);
    } catch (failure) {
      rating = false;
      if (alive) setSaveError(errorText(failure));
      return;
    }
    if (!alive || shown !== i) return;
    setReviewed((n) => n + 1);
    fetchReviewStats().catch(() => {});
    fetchActivity().catch(() => {});
    showCard(i + 1);
  }

  const onKey = (event: KeyboardEvent) => {
    const now = step();
    if (now.kind !== "graded" || fromTextField(event)) return;
    if (event.key >= "1" && event.key <= "4" && event.key.length === 1) {
      event.preventDefault();
      void rateCard(Number(event.key));
    } else if (event.key === "Enter" && now.rating !== null) {
      event.preventDefault();
      // A held Enter from the step before must not rate at once.
      if (!event.repeat) void rateCard(now.rating);
    }
  };

  onMount(() => {
    window.addEventListener("keydown", onKey);
    void openQueue();
  });
  onCleanup(() => {
    alive = false;
    window.removeEventListener("keydown", onKey);
  });

  const mood = (): MascotMood => {
    if (finished()) return reviewed() > 0 ? "love" : "idle";
    const now = step();
    if (now.kind === "asking" || now.kind === "grading") return "thinking";
    if (now.kind === "graded" && now.rating !== null) {
      if (now.rating >= 3) return "happy";
      if (now.rating === 1) return "worried";
    }
    return "idle";
  };
  const gaze = (): MascotLook =>
    step().kind === "answering" && answer() !== "" ? GAZE_DOWN : GAZE_AHEAD;

  return (
    <div class="screen review">
      <TopBar crumbs={[HOME_CRUMB, { label: "Revisão" }]} />
      <div class="scroll">
        <div class="review-column">
          <Show when={cards() !== null && !finished() && cards()!.length > 0}>
            <Progress index={index()} count={cards()!.length} />
          </Show>
          <Mascot
            size={104}
            mood={mood()}
            look={gaze()}
            class="review-mascot"
          />
          <Switch>
            <Match when={loadError() !== null}>
              <div class="review-load-error">
                <p role="alert">{loadError()}</p>
                <button
                  type="button"
                  class="btn"
                  onClick={() => void openQueue()}
                >
                  Tentar de novo
                </button>
              </div>
            </Match>
            <Match when={cards() === null}>
              <p class="review-wait">Buscando o que revisar…</p>
            </Match>
            <Match when={finished()}>
              <EndView node={node} reviewed={reviewed()} />
            </Match>
            <Match when={card()}>
              {(current) => (
                <CardView
                  card={current()}
                  step={step()}
                  answer={answer()}
                  error={error()}
                  saveError={saveError()}
                  setAnswer={setAnswer}
                  answerRef={(box) => (answerBox = box)}
                  answerBox={() => answerBox}
                  onSubmit={(forgot) => void submitAnswer(forgot)}
                  onRate={(value) => void rateCard(value)}
                />
              )}
            </Match>
          </Switch>
        </div>
      </div>
    </div>
  );
}

function Progress(props: { index: number; count: number }): JSX.Element {
  const position = () => props.index + 1;
  return (
    <div
      class="review-progress"
      aria-label={`Cartão ${position()} de ${props.count}`}
    >
      <div class="review-bar">
        <div
          class="review-bar-fill"
          style={{ width: `${(props.index / props.count) * 100}%` }}
        />
      </div>
      <span class="review-count">
        {position()} de {props.count}
      </span>
    </div>
  );
}

type CardViewProps = {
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

function CardView(props: CardViewProps): JSX.Element {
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

function EndView(props: {
  node: string | undefined;
  reviewed: number;
}): JSX.Element {
  const next = () => reviewSummary()?.next_due ?? null;
  return (
    <div class="review-end">
      <Show
        when={props.reviewed > 0}
        fallback={
          <>
            <h2>Nada para revisar agora</h2>
            <p>
              {next() !== null
                ? `${withFullStop(`A próxima revisão é em ${formatDay(next()!)}`)} Elas aparecem quando uma ideia está perto de ser esquecida.`
                : "As ideias que você aprende nas lições entram aqui, e voltam para revisão quando estiverem perto de ser esquecidas."}
            </p>
          </>
        }
      >
        <h2>
          {props.node !== undefined
            ? "Ideia revisada"
            : "Revisão de hoje concluída"}
        </h2>
        <p>
          {props.reviewed}{" "}
          {props.reviewed === 1 ? "ideia revisada" : "ideias revisadas"}.
          {next() !== null
            ? ` ${withFullStop(`A próxima revisão é em ${formatDay(next()!)}`)}`
            : ""}
        </p>
      </Show>
      <Show
        when={props.node !== undefined}
        fallback={
          <button type="button" class="btn primary" onClick={() => goHome()}>
            Aprender algo novo
            <Icon name="arrowRight" size={14} />
          </button>
        }
      >
        <button
          type="button"
          class="btn"
          onClick={() => navigate({ name: "graph", focus: props.node })}
        >
          <Icon name="chevronLeft" size={14} />
          Voltar ao grafo
        </button>
      </Show>
    </div>
  );
}
