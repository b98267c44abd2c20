import { createSignal, type Accessor } from "solid-js";
import { ipcCommands, type DocumentRecord, type SessionMode } from "../../ipc";
import {
  chosenMaterial,
  codePointLength,
  cutToCodePoints,
  errorText,
  goalDraft,
  navigate,
  refreshAll,
  setChosenMaterial,
  setGoalDraft,
} from "../../store";
import { quietly } from "../../core";

export const TITLE_MAX_LENGTH = 64;

/** The typed goal, or with only a material chosen, the whole material. */
export function goalOf(draft: string, material: DocumentRecord | null): string {
  const typed = draft.trim();
  if (typed) return typed;
  return material ? `o conteúdo de "${material.title}"` : "";
}

/** At most 64 code points; a longer text keeps 61 and an ellipsis. */
export function sessionTitle(source: string): string {
  if (codePointLength(source) <= TITLE_MAX_LENGTH) return source;
  return `${cutToCodePoints(source, TITLE_MAX_LENGTH - 3)}…`;
}

export function firstMessage(
  mode: SessionMode,
  goal: string,
  material: DocumentRecord | null,
): string {
  const prefix = mode === "practice" ? "Quero praticar" : "Quero entender";
  const note = material ? `\n(material: "${material.title}")` : "";
  return `${prefix}: ${goal}${note}`;
}

export type SessionStart = {
  starting: Accessor<boolean>;
  error: Accessor<string | null>;
  start: (mode: SessionMode) => Promise<void>;
};

/**
 * Creates a session from the goal box and its first learner message, then
 * opens it. One at a time. When the message cannot be added the new session
 * is deleted again, so retries leave no empty sessions behind.
 */
export function createSessionStart(): SessionStart {
  const [starting, setStarting] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);

  async function start(mode: SessionMode) {
    const material = chosenMaterial();
    const goal = goalOf(goalDraft(), material);
    if (!goal || starting()) return;
    setStarting(true);
    setError(null);
    try {
      const typed = goalDraft().trim();
      const title = sessionTitle(typed ? goal : (material?.title ?? goal));
      const session = await ipcCommands.sessionCreate(
        title,
        goal,
        mode,
        material?.id ?? null,
      );
      try {
        await ipcCommands.messageAdd(session.id, "user", {
          text: firstMessage(mode, goal, material),
        });
      } catch (failure) {
        await quietly(
          ipcCommands.sessionDelete(session.id),
          "the empty session stays in the list; the learner can delete it",
        );
        throw failure;
      }
      setGoalDraft("");
      setChosenMaterial(null);
      void quietly(
        refreshAll(),
        "the lists keep what they show until the next refresh",
      );
      navigate({ name: "session", id: session.id });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setStarting(false);
    }
  }

  return { starting, error, start };
}
