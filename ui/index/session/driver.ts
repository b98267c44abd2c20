import { ipcCommands, type MessageRecord } from "../../ipc";
import { errorText, refreshAll } from "../../store";
import { learnerJson, type LearnerBody } from "../../TopBar";
import type { SessionState } from "./state";
import { readPages, runTutorTurn, TurnFailure, type TurnResult } from "./turn";
import { quietly } from "../../core";

export type TurnDriver = {
  /** Settles when the turn and the follow-ups it started have ended. */
  runTurn: () => Promise<void>;
  sendAnswer: () => Promise<void>;
  askAboutPage: (page: number, question: string) => Promise<void>;
};

const GRADED_FLASH_MS = 2600;

/** Runs the tutor's turns on the session screen's state, one at a time. */
export function createTurnDriver(state: SessionState): TurnDriver {
  // A learner message being stored: not a turn yet, but a second Enter must not send twice.
  let storing = false;
  const idle = () => !storing && !state.busy();

  function append(...records: (MessageRecord | undefined)[]) {
    const added = records.filter((record) => record !== undefined);
    if (added.length > 0) state.setMessages((list) => [...list, ...added]);
  }

  async function runTurn(): Promise<void> {
    const session = state.session();
    if (!session || !idle()) return;
    state.setTurnError(null);
    // Only a conversation whose last word is the learner's asks the model: a retry after a
    // failure that came once the reply was stored would otherwise pay for a second reply.
    if (state.lastMessage()?.role !== "user") return;
    state.setStreamingText("");
    const turn = runTutorTurn(session, state.messages(), {
      onStatus: (status) => state.setTurnStatus(status),
      onDelta: (text) => {
        state.setStreamingText(text);
        state.scrollToEnd();
      },
    });
    // A turn stopped (or whose screen closed) while it read pages still stores the read, but
    // starts no follow-up.
    let stopped = false;
    state.setRunningTurn({
      cancel: () => {
        stopped = true;
        turn.cancel();
      },
    });
    let result: TurnResult | null = null;
    try {
      result = await turn.done;
      state.takeStreamRow(result.message);
      append(result.message, result.followUp);
      state.setSession(result.session);
      void quietly(
        refreshAll(),
        "the lists keep what they show until the next refresh",
      );
    } catch (failure) {
      if (failure instanceof TurnFailure) {
        state.takeStreamRow(failure.reply);
        append(failure.reply);
        if (failure.session) state.setSession(failure.session);
        void quietly(
          refreshAll(),
          "the lists keep what they show until the next refresh",
        );
      }
      state.setTurnError(errorText(failure));
    } finally {
      state.setRunningTurn(null);
      state.setStreamingText(null);
      state.setTurnStatus(null);
      state.scrollToEnd();
    }
    if (result?.followUp && !stopped) await runTurn();
  }

  async function store(body: LearnerBody): Promise<MessageRecord | null> {
    const session = state.session()!;
    try {
      const record = await ipcCommands.messageAdd(
        session.id,
        "user",
        learnerJson(body),
      );
      append(record);
      return record;
    } catch (failure) {
      state.setTurnError(errorText(failure));
      return null;
    }
  }

  async function sendAnswer(): Promise<void> {
    if (!state.session() || !idle()) return;
    const question = state.currentQuestion();
    const body: LearnerBody = { text: state.answer().trim() };
    const chosen = state.chosenOption();
    let graded: boolean | null = null;
    if (question?.kind === "choice" && chosen !== null) {
      const keyed = question.answer !== undefined;
      graded = keyed ? chosen === question.answer : null;
      body.choice = { index: chosen, correct: graded, survey: question.survey };
      if (keyed) body.choice.correctIndex = question.answer;
    }
    if (question) body.confidence = state.confidence();
    const thinking = state.thinking().trim();
    if (thinking !== "") body.thinking = thinking;
    const pad = state.inkMode() ? state.inkPad() : undefined;
    const drawing = pad !== undefined && !pad.isEmpty();
    if (body.text === "" && !body.choice && !drawing) return;
    if (graded !== null)
      state.flashMood(graded ? "happy" : "worried", GRADED_FLASH_MS);

    storing = true;
    let record: MessageRecord | null;
    try {
      if (drawing) body.ink = pad.exportPng() ?? undefined;
      record = await store(body);
    } catch (failure) {
      state.setTurnError(errorText(failure));
      record = null;
    } finally {
      storing = false;
    }
    if (!record) return;
    state.resetComposer();
    if (drawing) {
      pad.clear();
      state.setInkMode(false);
    }
    state.setFollowing(true);
    state.scrollToEnd(true);
    await runTurn();
  }

  async function askAboutPage(page: number, question: string): Promise<void> {
    const session = state.session();
    if (!session || !idle()) return;
    storing = true;
    let record: MessageRecord | null;
    try {
      record = await store({ text: question, page });
    } finally {
      storing = false;
    }
    if (!record) return;
    state.setViewerPage(null);
    state.setFollowing(true);
    state.scrollToEnd(true);
    // The question just stored opens a new learner turn, so the page is always read.
    try {
      append(
        await readPages(session, state.messages(), [page], {
          onStatus: (status) => state.setTurnStatus(status),
        }),
      );
    } catch {
      // The tutor still answers the question, only without the page's text.
    }
    state.setTurnStatus(null);
    await runTurn();
  }

  return { runTurn, sendAnswer, askAboutPage };
}
