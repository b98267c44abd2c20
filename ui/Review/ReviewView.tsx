import {
  Match,
  onCleanup,
  onMount,
  Show,
  Switch,
  untrack,
  type JSX,
} from "solid-js";
import { Icon } from "../controls";
import { Mascot, type MascotLook, type MascotMood } from "../mascot";
import {
  currentRoute,
  formatDay,
  goHome,
  navigate,
  reviewSummary,
  withFullStop,
} from "../store";
import { HOME_CRUMB, TopBar } from "../TopBar";
import { CardView } from "./CardView";
import { createReviewQueue } from "./queue";
import "./review.css";

export { REVIEW_RATINGS } from "./CardView";
export { QUEUE_LIMIT, type ReviewStep } from "./queue";

const GAZE_DOWN: MascotLook = [0, -0.7];
const GAZE_AHEAD: MascotLook = [0, 0];

/** The review of today's due cards, or of the route's one node, with the tutor when it answers. */
export function ReviewView(): JSX.Element {
  // The screen is rebuilt per node (the stage keys it), so the node is read once.
  const node = untrack(() => {
    const route = currentRoute();
    return route.name === "review" ? route.node : undefined;
  });
  let answerBox: HTMLTextAreaElement | undefined;
  const queue = createReviewQueue({
    node,
    onAsked: () => requestAnimationFrame(() => answerBox?.focus()),
  });

  onMount(() => {
    window.addEventListener("keydown", queue.onKey);
    void queue.open();
  });
  onCleanup(() => window.removeEventListener("keydown", queue.onKey));

  const mood = (): MascotMood => {
    if (queue.finished()) return queue.reviewed() > 0 ? "love" : "idle";
    const now = queue.step();
    if (now.kind === "asking" || now.kind === "grading") return "thinking";
    if (now.kind === "graded" && now.rating !== null) {
      if (now.rating >= 3) return "happy";
      if (now.rating === 1) return "worried";
    }
    return "idle";
  };
  const gaze = (): MascotLook =>
    queue.step().kind === "answering" && queue.answer() !== ""
      ? GAZE_DOWN
      : GAZE_AHEAD;

  return (
    <div class="screen review">
      <TopBar crumbs={[HOME_CRUMB, { label: "Revisão" }]} />
      <div class="scroll">
        <div class="review-column">
          <Show
            when={
              queue.cards() !== null &&
              !queue.finished() &&
              queue.cards()!.length > 0
            }
          >
            <Progress index={queue.index()} count={queue.cards()!.length} />
          </Show>
          <Mascot
            size={104}
            mood={mood()}
            look={gaze()}
            class="review-mascot"
          />
          <Switch>
            <Match when={queue.loadError() !== null}>
              <div class="review-load-error">
                <p role="alert">{queue.loadError()}</p>
                <button
                  type="button"
                  class="btn"
                  onClick={() => void queue.open()}
                >
                  Tentar de novo
                </button>
              </div>
            </Match>
            <Match when={queue.cards() === null}>
              <p class="review-wait">Buscando o que revisar…</p>
            </Match>
            <Match when={queue.finished()}>
              <EndView node={node} reviewed={queue.reviewed()} />
            </Match>
            <Match when={queue.card()}>
              {(current) => (
                <CardView
                  card={current()}
                  step={queue.step()}
                  answer={queue.answer()}
                  error={queue.error()}
                  saveError={queue.saveError()}
                  setAnswer={queue.setAnswer}
                  answerRef={(box) => (answerBox = box)}
                  answerBox={() => answerBox}
                  onSubmit={(forgot) => void queue.submit(forgot)}
                  onRate={(value) => void queue.rate(value)}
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
