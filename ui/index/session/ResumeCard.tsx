import { createMemo, createSignal, Show, type JSX } from "solid-js";
import type { MessageRecord, Session } from "../../ipc";
import { formatAge } from "../../store";
import type { LessonStep } from "../../TopBar";
import { Icon } from "../../controls";

export const RESUME_AFTER_MS = 7_200_000;
const SEEN_SHOWN = 3;

export type ResumeCardProps = {
  session: Session;
  messages: MessageRecord[];
  waiting: boolean;
  onContinue: () => void;
};

function planSteps(session: Session): LessonStep[] {
  const plan = session.plan as { nodes?: unknown } | null;
  return plan && Array.isArray(plan.nodes)
    ? (plan.nodes as LessonStep[]).filter(
        (step) => typeof step === "object" && step !== null,
      )
    : [];
}

/** Whether the card is due when drawn: a session left for more than two hours. */
export function resumeDue(
  session: Session,
  messages: MessageRecord[],
  now: number,
): boolean {
  const last = messages[messages.length - 1];
  return (
    session.phase !== "done" &&
    messages.length >= 3 &&
    last !== undefined &&
    now - last.created_at > RESUME_AFTER_MS
  );
}

export function ResumeCard(props: ResumeCardProps): JSX.Element {
  const [dismissed, setDismissed] = createSignal(false);
  // Tested whenever what it reads changes (the screen may hand the session before its
  // messages); no timer brings it up while the screen stays open.
  const due = createMemo(() =>
    resumeDue(props.session, props.messages, Date.now()),
  );
  const steps = () =>
    planSteps(props.session).filter((step) => step.status !== "known");
  const done = () => steps().filter((step) => step.status === "done");
  const current = () =>
    planSteps(props.session).find((step) => step.status === "current");
  const seen = () => {
    const labels = done()
      .slice(-SEEN_SHOWN)
      .map((step) => String(step.label));
    return labels.join(", ") + (done().length > SEEN_SHOWN ? " e mais" : "");
  };
  const lastAt = () => props.messages[props.messages.length - 1]?.created_at;

  return (
    <Show when={due() && !dismissed()}>
      <section class="resume-card" aria-label="Onde você parou">
        <header>
          <Icon name="clock" size={16} />
          <b>Onde você parou</b>
          <span class="resume-age">{`última mensagem ${formatAge(lastAt() ?? 0)}`}</span>
        </header>
        <Show when={steps().length > 0}>
          <div class="resume-progress">
            <span class="bar">
              <span
                style={{ width: `${(100 * done().length) / steps().length}%` }}
              />
            </span>
            <span>{`${done().length} de ${steps().length} passos`}</span>
          </div>
        </Show>
        <ul>
          <Show when={current()}>
            {(step) => (
              <li>
                {"Agora: "}
                <b>{String(step().label)}</b>
              </li>
            )}
          </Show>
          <Show when={done().length > 0}>
            <li>{`Já visto: ${seen()}`}</li>
          </Show>
          <Show when={props.waiting}>
            <li>
              O tutor fez uma pergunta e espera a sua resposta, logo acima.
            </li>
          </Show>
        </ul>
        <button
          type="button"
          class="btn"
          onClick={() => {
            setDismissed(true);
            props.onContinue();
          }}
        >
          Continuar
          <Icon name="arrowRight" size={14} />
        </button>
      </section>
    </Show>
  );
}
