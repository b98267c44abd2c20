import { createSignal, getOwner, onCleanup } from "solid-js";
import { ipcCommands, type ReviewCard } from "../ipc";
import {
  currentSettings,
  errorText,
  fetchActivity,
  fetchReviewStats,
  fetchSettings,
  todayBounds,
} from "../store";
import { askQuestion, gradeAnswer, reviewTeacher } from "./teacher";
import { quietly } from "../core";

export const QUEUE_LIMIT = 50;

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

export type ReviewQueueOptions = {
  /** The route's one node, or undefined for every card due by the end of today. */
  node: string | undefined;
  /** The tutor's question for the card on show has arrived. */
  onAsked?: () => void;
};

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

/**
 * The review screen's queue: the cards, the step the one on show is at, and the moves between
 * them. Answers that come back after the owner is disposed, or for a card no longer on show,
 * are dropped.
 */
export function createReviewQueue(options: ReviewQueueOptions) {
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
  if (getOwner()) onCleanup(() => (alive = false));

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
        options.onAsked?.();
      },
      (failure: unknown) => {
        if (!alive || shown !== i) return;
        setError(errorText(failure));
        setStep({ kind: "answering", question: null });
      },
    );
    const following = list[i + 1];
    if (following && reviewTeacher())
      quietly(
        questionFor(following),
        "the next card's question is asked again when its turn comes",
      );
  }

  async function open(): Promise<void> {
    setLoadError(null);
    try {
      const list = await loadQueue(options.node);
      if (!alive) return;
      setCards(list);
      showCard(0);
    } catch (failure) {
      if (alive) setLoadError(errorText(failure));
    }
  }

  /** Grades the typed answer, or with `forgot` shows the idea at once as "Errei". */
  async function submit(forgot: boolean): Promise<void> {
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

  /** Stores the rating once and moves to the next card; a failure leaves the buttons. */
  async function rate(value: number): Promise<void> {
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
    quietly(fetchReviewStats(), "the review counts refresh at the next visit");
    quietly(fetchActivity(), "the heat map refreshes at the next visit");
    showCard(i + 1);
  }

  /** The window's keys on a graded card: 1 to 4 rate, Enter takes the tutor's suggestion. */
  function onKey(event: KeyboardEvent): void {
    const now = step();
    if (now.kind !== "graded" || fromTextField(event)) return;
    if (event.key >= "1" && event.key <= "4" && event.key.length === 1) {
      event.preventDefault();
      void rate(Number(event.key));
    } else if (event.key === "Enter" && now.rating !== null) {
      event.preventDefault();
      // A held Enter from the step before must not rate at once.
      if (!event.repeat) void rate(now.rating);
    }
  }

  return {
    cards,
    loadError,
    index,
    step,
    answer,
    setAnswer,
    error,
    saveError,
    reviewed,
    card,
    finished,
    open,
    submit,
    rate,
    onKey,
  };
}

export type ReviewQueue = ReturnType<typeof createReviewQueue>;
