import { For, Show, type JSX } from "solid-js";
import type { Session } from "../../ipc";
import {
  formatAge,
  navigate,
  pickPdfs,
  sessionList,
  setDrawerOpen,
} from "../../store";
import {
  planProgress,
  SessionTrashButton,
  sessionStatus,
  sessionStatusLabel,
} from "../../TopBar";
import { Icon } from "../../controls";

export const CONTINUE_LIMIT = 4;
const STARTERS_BELOW = 3;

export type ContinueColumnProps = {
  starters: string[];
  onStarter: (text: string) => void;
};

/** How many starters follow the sessions: none from 3 sessions on. */
export function starterCount(sessions: number): number {
  if (sessions >= STARTERS_BELOW) return 0;
  return CONTINUE_LIMIT - Math.min(sessions, 2);
}

/** The sessions to pick up again, and ideas to start with when there are few. */
export function ContinueColumn(props: ContinueColumnProps): JSX.Element {
  const count = () => sessionList().length;
  const rows = () => sessionList().slice(0, CONTINUE_LIMIT);
  const starters = () => props.starters.slice(0, starterCount(count()));
  return (
    <section class="continue-column">
      <div class="col-head">
        <h2>{count() > 0 ? "Continuar" : "Ideias para começar"}</h2>
        <Show when={count() > CONTINUE_LIMIT}>
          <button
            type="button"
            class="link-btn"
            onClick={() => setDrawerOpen(true)}
          >
            Ver todas ({count()})
          </button>
        </Show>
      </div>
      <For each={rows()}>{(session) => <ContinueRow session={session} />}</For>
      <Show when={count() < STARTERS_BELOW}>
        <Show when={count() > 0}>
          <h3 class="menu-heading col-sub">Ou comece algo novo</h3>
        </Show>
        <For each={starters()}>
          {(text) => (
            <button
              type="button"
              class="starter-row"
              onClick={() => props.onStarter(text)}
            >
              <Icon name="sparkle" size={15} />
              <span class="grow">{text}</span>
              <Icon name="arrowRight" size={14} class="row-arrow" />
            </button>
          )}
        </For>
        <button type="button" class="starter-row" onClick={() => pickPdfs()}>
          <Icon name="attach" size={15} />
          <span class="grow">Estudar a partir de um PDF seu</span>
        </button>
      </Show>
    </section>
  );
}

function ContinueRow(props: { session: Session }): JSX.Element {
  const progress = () => planProgress(props.session.plan);
  return (
    <div class="continue-row">
      <button
        type="button"
        class="continue-open"
        title={props.session.goal}
        onClick={() => navigate({ name: "session", id: props.session.id })}
      >
        <span class={`dot ${sessionStatus(props.session)}`} />
        <span class="continue-text">
          <span class="continue-title">{props.session.title}</span>
          <span class="continue-meta">
            <Show when={props.session.subject}>
              {(subject) => <span class="subject-chip">{subject()}</span>}
            </Show>
            {sessionStatusLabel(props.session)}
            <Show when={progress()}>
              {(p) => ` · ${p().done} de ${p().total} passos`}
            </Show>
            {` · ${formatAge(props.session.updated_at)}`}
          </span>
        </span>
        <Show when={progress()}>
          {(p) => (
            <span class="progress-bar" aria-hidden="true">
              <i style={{ width: `${(100 * p().done) / p().total}%` }} />
            </span>
          )}
        </Show>
      </button>
      <SessionTrashButton session={props.session} />
    </div>
  );
}
