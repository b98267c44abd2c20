import type { Json, Session, SessionPhase } from "../../ipc";
import { PHASE_LABELS } from "./MessageView";

/** The class of a session's status dot: practice mode wins over the phase. */
export function sessionStatus(session: Session): SessionPhase {
  return session.mode === "practice" ? "practice" : session.phase;
}

export function sessionStatusLabel(session: Session): string {
  return session.mode === "practice" ? "Prática" : PHASE_LABELS[session.phase];
}

export function messageCountLabel(count: number): string {
  return count === 1 ? "1 mensagem" : `${count} mensagens`;
}

export type PlanProgress = { done: number; total: number };

/**
 * Steps the learner already knew do not count. Reads the plan as stored, so a
 * step that is not an object, or a plan without a step list, counts as nothing.
 */
export function planProgress(plan: Json): PlanProgress | null {
  if (!plan || typeof plan !== "object" || Array.isArray(plan)) return null;
  const nodes = plan.nodes;
  if (!Array.isArray(nodes)) return null;
  const steps = nodes.filter(
    (step) =>
      step !== null &&
      typeof step === "object" &&
      !Array.isArray(step) &&
      step.status !== "known",
  ) as { [key: string]: Json }[];
  if (steps.length === 0) return null;
  return {
    done: steps.filter((step) => step.status === "done").length,
    total: steps.length,
  };
}
