import { createMemo, createSignal, onCleanup, getOwner } from "solid-js";
import type {
  DocumentRecord,
  MessageRecord,
  Session,
  StoredMessage,
} from "../../ipc";
import { lastQuestion, readTutorBody, type TutorQuestion } from "../../TopBar";
import type { InkPadHandle } from "../../ink";
import type { MascotMood } from "../../mascot";
import { readAnswered, unansweredReads } from "./turn";

export const FLASH_MS = 2600;
export const DEFAULT_CONFIDENCE = 50;

// What the ink pad lends the driver to take, test and clear the drawing.
export type { InkPadHandle };

/**
 * The messages whose body can be read. A damaged stored body (null, or not an object) is left
 * out, so one bad row neither empties the conversation nor breaks the export.
 */
export function readableMessages(list: StoredMessage[]): MessageRecord[] {
  return list.filter(
    (message): message is MessageRecord =>
      typeof message.body === "object" &&
      message.body !== null &&
      !Array.isArray(message.body),
  );
}

/** A turn in progress, as far as the screen cares: it can be stopped. */
export type TurnHandle = { cancel: () => void };

/**
 * The session screen's state. The driver reads and sets it; the screen draws it.
 * `document` is undefined until it is loaded, and null when the session's document is gone.
 */
export function createSessionState() {
  const [session, setSession] = createSignal<Session | null>(null);
  const [messages, setMessages] = createSignal<MessageRecord[]>([]);
  const [document, setDocument] = createSignal<
    DocumentRecord | null | undefined
  >(undefined);
  const [streamingText, setStreamingText] = createSignal<string | null>(null);
  const [turnStatus, setTurnStatus] = createSignal<string | null>(null);
  const [turnError, setTurnError] = createSignal<string | null>(null);
  const [runningTurn, setRunningTurn] = createSignal<TurnHandle | null>(null);
  const [answer, setAnswer] = createSignal("");
  const [thinking, setThinking] = createSignal("");
  const [confidence, setConfidence] = createSignal(DEFAULT_CONFIDENCE);
  const [chosenOption, setChosenOption] = createSignal<number | null>(null);
  const [inkMode, setInkMode] = createSignal(false);
  const [strokeCount, setStrokeCount] = createSignal(0);
  const [viewerPage, setViewerPage] = createSignal<number | null>(null);
  const [moodOverride, setMoodOverride] = createSignal<MascotMood | null>(null);
  const [following, setFollowing] = createSignal(true);
  const [inkPad, setInkPad] = createSignal<InkPadHandle | undefined>(undefined);
  const [answerField, setAnswerField] = createSignal<
    HTMLTextAreaElement | undefined
  >(undefined);

  const busy = createMemo(
    () => streamingText() !== null || turnStatus() !== null,
  );
  const lastMessage = createMemo(() => {
    const list = messages();
    return list[list.length - 1];
  });
  const currentQuestion = createMemo<TutorQuestion | null>(() => {
    const last = lastMessage();
    if (!last || last.role !== "assistant") return null;
    return lastQuestion(readTutorBody(last.body).text);
  });
  // The thread's rows are keyed. A streaming reply's row has a key of its own for its turn,
  // and the stored reply takes that key: its row, and every element the stream drew, stays.
  let streams = 0;
  const streamKey = createMemo<string | undefined>((key) =>
    streamingText() === null ? undefined : (key ?? `stream:${++streams}`),
  );
  const rowKeys = new Map<string, string>();
  const rowKey = (message: MessageRecord): string =>
    rowKeys.get(message.id) ?? message.id;
  /** The stored reply of the streaming turn takes the stream's row; call it before adding it. */
  function takeStreamRow(reply: MessageRecord): void {
    const key = streamKey();
    if (key !== undefined) rowKeys.set(reply.id, key);
  }
  const shownMessages = createMemo(() =>
    messages().filter((m) => !(m.role === "user" && Boolean(m.body.hidden))),
  );
  const unanswered = createMemo(() => unansweredReads(messages()));
  /** Whether the page request of a reply was answered; the streaming reply comes last. */
  const readAnsweredFor = (id: string | undefined): boolean =>
    id === undefined ? readAnswered(messages()) : !unanswered().has(id);
  const canSend = createMemo(
    () =>
      !busy() &&
      (answer().trim() !== "" ||
        chosenOption() !== null ||
        (inkMode() && strokeCount() > 0)),
  );

  let scroller: HTMLElement | undefined;
  let frame: number | undefined;
  /** Scrolls the conversation to its end on the next frame; unforced only while following. */
  function scrollToEnd(force = false): void {
    if (!force && !following()) return;
    if (frame !== undefined) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = undefined;
      if (scroller) scroller.scrollTop = scroller.scrollHeight;
    });
  }

  let flashTimer: ReturnType<typeof setTimeout> | undefined;
  function flashMood(mood: MascotMood, ms = FLASH_MS): void {
    clearTimeout(flashTimer);
    setMoodOverride(mood);
    flashTimer = setTimeout(() => {
      flashTimer = undefined;
      setMoodOverride(null);
    }, ms);
  }

  /** What the ink pad reports: a drawing made for an ink question goes with the answer. */
  function reportStrokeCount(count: number): void {
    setStrokeCount(count);
    if (count > 0 && currentQuestion()?.kind === "ink") setInkMode(true);
  }

  /** Back to the composer's initial values after an accepted send. */
  function resetComposer(): void {
    setAnswer("");
    setThinking("");
    setConfidence(DEFAULT_CONFIDENCE);
    setChosenOption(null);
  }

  if (getOwner())
    onCleanup(() => {
      clearTimeout(flashTimer);
      if (frame !== undefined) cancelAnimationFrame(frame);
    });

  return {
    session,
    setSession,
    messages,
    setMessages,
    document,
    setDocument,
    streamingText,
    setStreamingText,
    streamKey,
    rowKey,
    takeStreamRow,
    turnStatus,
    setTurnStatus,
    turnError,
    setTurnError,
    runningTurn,
    setRunningTurn,
    answer,
    setAnswer,
    thinking,
    setThinking,
    confidence,
    setConfidence,
    chosenOption,
    setChosenOption,
    inkMode,
    setInkMode,
    strokeCount,
    setStrokeCount,
    viewerPage,
    setViewerPage,
    moodOverride,
    setMoodOverride,
    following,
    setFollowing,
    inkPad,
    setInkPad,
    answerField,
    setAnswerField,
    busy,
    lastMessage,
    currentQuestion,
    shownMessages,
    readAnsweredFor,
    canSend,
    scrollToEnd,
    flashMood,
    resetComposer,
    reportStrokeCount,
    setScroller: (element: HTMLElement | undefined) => {
      scroller = element;
    },
  };
}

export type SessionState = ReturnType<typeof createSessionState>;
