import { ipcCommands, type Json } from "../../ipc";
import { errorText } from "../../store";
import type { LearnerBody } from "../../TopBar";
import type { SessionState } from "./state";

export type TurnDriver = {
  runTurn: () => Promise<void>;
  sendAnswer: () => Promise<void>;
  askAboutPage: (page: number, question: string) => Promise<void>;
};

/**
 * The screen's turn driver in its least form: the learner's messages are stored, and no tutor
 * turn runs yet.
 */
export function createTurnDriver(state: SessionState): TurnDriver {
  async function store(body: LearnerBody): Promise<boolean> {
    const session = state.session();
    if (!session) return false;
    try {
      const stored = await ipcCommands.messageAdd(
        session.id,
        "user",
        body as unknown as { [key: string]: Json },
      );
      state.setMessages((list) => [...list, stored]);
      return true;
    } catch (failure) {
      state.setTurnError(errorText(failure));
      return false;
    }
  }

  async function runTurn(): Promise<void> {
    // The tutor turn itself is not wired in yet.
  }

  async function sendAnswer(): Promise<void> {
    if (!state.session() || state.busy()) return;
    const question = state.currentQuestion();
    const body: LearnerBody = { text: state.answer().trim() };
    const chosen = state.chosenOption();
    if (question?.kind === "choice" && chosen !== null) {
      const keyed = question.answer !== undefined;
      body.choice = {
        index: chosen,
        correct: keyed ? chosen === question.answer : null,
        survey: question.survey,
      };
      if (keyed) body.choice.correctIndex = question.answer;
    }
    if (question) body.confidence = state.confidence();
    const thinking = state.thinking().trim();
    if (thinking !== "") body.thinking = thinking;
    if (body.text === "" && !body.choice) return;
    if (!(await store(body))) return;
    state.resetComposer();
    state.setFollowing(true);
    state.scrollToEnd(true);
    await runTurn();
  }

  async function askAboutPage(page: number, question: string): Promise<void> {
    if (!state.session() || state.busy()) return;
    if (!(await store({ text: question, page }))) return;
    state.setViewerPage(null);
    state.scrollToEnd(true);
    await runTurn();
  }

  return { runTurn, sendAnswer, askAboutPage };
}
