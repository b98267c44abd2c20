import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, llmComplete, type ChatRequest } from "../ipc";
import { deferred, fakeOf } from "../ipc/fake";
import { setCurrentSettings } from "../store/lists/lists";
import {
  cardOf,
  makeCard,
  promptId,
  reply,
  tutorReplies,
  type TutorReply as Reply,
} from "./cards.fixture";
import { createReviewQueue, type ReviewQueueOptions } from "./queue";

vi.mock("../ipc", async (orig) => ({
  ...(await (await import("../ipc/fake")).fakeIpcModule(orig)),
  llmComplete: vi.fn(),
}));

const ipc = fakeOf(ipcCommands);
const complete = vi.mocked(llmComplete);
const TEACHER = { provider_id: "nivora", model: "claude-haiku-5-5" };

const asks = (request: ChatRequest) => promptId(request) === "review-ask";

/** The tutor asks "Pergunta <node>?" and grades every answer with `rating`. */
function tutor(rating = 3) {
  complete.mockImplementation(tutorReplies(rating));
}

let dispose: () => void = () => {};

function open(options: Partial<ReviewQueueOptions> = {}) {
  const queue = createRoot((release) => {
    dispose = release;
    return createReviewQueue({ node: undefined, ...options });
  });
  void queue.open();
  return queue;
}

const settle = () => vi.runAllTimersAsync();

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  localStorage.clear();
  setCurrentSettings({ teacher: TEACHER });
  ipc.reviewGrade.mockResolvedValue(0);
  tutor();
});

afterEach(() => {
  dispose();
  vi.useRealTimers();
});

describe("createReviewQueue", () => {
  it("takes a card from the question through the grade to the next card", async () => {
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a"), makeCard("b")]);
    const onAsked = vi.fn();
    const queue = open({ onAsked });
    expect(queue.cards()).toBeNull();
    await settle();
    expect(queue.step()).toEqual({
      kind: "answering",
      question: "Pergunta a?",
    });
    expect(onAsked).toHaveBeenCalledTimes(1);
    queue.setAnswer("  Uma resposta ");
    const graded = queue.submit(false);
    expect(queue.step()).toEqual({
      kind: "grading",
      question: "Pergunta a?",
      answer: "Uma resposta",
    });
    await graded;
    expect(queue.step()).toEqual({
      kind: "graded",
      question: "Pergunta a?",
      answer: "Uma resposta",
      rating: 3,
      feedback: "Bom trabalho.",
    });
    await queue.rate(2);
    expect(ipc.reviewGrade).toHaveBeenCalledExactlyOnceWith("a", 2);
    expect(ipc.reviewStats).toHaveBeenCalled();
    expect(queue.reviewed()).toBe(1);
    expect(queue.index()).toBe(1);
    expect(queue.answer()).toBe("");
    await settle();
    expect(queue.card()?.node.id).toBe("b");
    expect(queue.step()).toEqual({
      kind: "answering",
      question: "Pergunta b?",
    });
    // The second card's question was asked once, ahead of its turn.
    const questions = complete.mock.calls.filter(([request]) => asks(request));
    expect(questions.map(([request]) => cardOf(request))).toEqual(["a", "b"]);
    await queue.submit(true);
    await queue.rate(1);
    expect(queue.finished()).toBe(true);
    expect(queue.reviewed()).toBe(2);
  });

  const submits: {
    name: string;
    teacher: boolean;
    grade?: string;
    answer: string;
    forgot: boolean;
    step: object;
    error: string | null;
  }[] = [
    {
      name: "self-review shows the idea with no rating",
      teacher: false,
      answer: "lembrei",
      forgot: false,
      step: { kind: "graded", question: null, answer: "lembrei", rating: null },
      error: null,
    },
    {
      name: "forgetting suggests the lowest rating without asking",
      teacher: true,
      answer: "meio certo",
      forgot: true,
      step: { kind: "graded", answer: "", rating: 1 },
      error: null,
    },
    {
      name: "a blank answer is not sent",
      teacher: true,
      answer: "   ",
      forgot: false,
      step: { kind: "answering", question: "Pergunta a?" },
      error: null,
    },
    {
      name: "a grade in no known shape keeps the answer with no suggestion",
      teacher: true,
      grade: "Sem nota.",
      answer: "resposta",
      forgot: false,
      step: { kind: "graded", answer: "resposta", rating: null, feedback: "" },
      error: "A correção do tutor veio em um formato inesperado.",
    },
  ];
  it.each(submits)("$name", async (c) => {
    if (!c.teacher)
      setCurrentSettings({ teacher: { provider_id: "nivora", model: "" } });
    if (c.grade !== undefined) {
      const grade = c.grade;
      complete.mockImplementation((request) =>
        reply(asks(request) ? "Pergunta a?" : grade),
      );
    }
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const queue = open();
    await settle();
    queue.setAnswer(c.answer);
    await queue.submit(c.forgot);
    expect(queue.step()).toMatchObject(c.step);
    expect(queue.error()).toBe(c.error);
    expect(complete).toHaveBeenCalledTimes(
      !c.teacher ? 0 : c.grade !== undefined ? 2 : 1,
    );
  });

  it("a failed question turns the card into self-review with the reason", async () => {
    complete.mockRejectedValueOnce(new Error("Sem conexão."));
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const queue = open();
    await settle();
    expect(queue.step()).toEqual({ kind: "answering", question: null });
    expect(queue.error()).toBe("Sem conexão.");
  });

  it("stores one rating at a time, and a failed one can be given again", async () => {
    const stored = deferred<number>();
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a"), makeCard("b")]);
    ipc.reviewGrade.mockRejectedValueOnce(new Error("database is locked"));
    ipc.reviewGrade.mockReturnValueOnce(stored.promise);
    const queue = open();
    await settle();
    await queue.rate(3);
    expect(ipc.reviewGrade).not.toHaveBeenCalled();
    await queue.submit(true);
    await queue.rate(3);
    expect(queue.saveError()).toBe("database is locked");
    expect(queue.index()).toBe(0);
    const second = queue.rate(4);
    expect(queue.saveError()).toBeNull();
    void queue.rate(2);
    stored.resolve(0);
    await second;
    expect(ipc.reviewGrade.mock.calls).toEqual([
      ["a", 3],
      ["a", 4],
    ]);
    expect(queue.index()).toBe(1);
    expect(queue.reviewed()).toBe(1);
  });

  it("reads the route's one node, and a node without a schedule ends at once", async () => {
    ipc.reviewCard.mockResolvedValueOnce(null);
    const queue = open({ node: "x" });
    await settle();
    expect(ipc.reviewCard).toHaveBeenCalledWith("x");
    expect(ipc.reviewsDue).not.toHaveBeenCalled();
    expect(queue.cards()).toEqual([]);
    expect(queue.finished()).toBe(true);
  });

  it("a failed load is shown and opening again clears it", async () => {
    ipc.reviewsDue.mockRejectedValueOnce(new Error("database lock poisoned"));
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const queue = open();
    await settle();
    expect(queue.loadError()).toBe("database lock poisoned");
    expect(queue.cards()).toBeNull();
    const again = queue.open();
    expect(queue.loadError()).toBeNull();
    await again;
    expect(queue.cards()).toHaveLength(1);
  });

  it("drops the answers that arrive once its owner is disposed", async () => {
    const question = deferred<Reply>();
    complete.mockReturnValueOnce(question.promise);
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const onAsked = vi.fn();
    const queue = open({ onAsked });
    await settle();
    expect(queue.step()).toEqual({ kind: "asking" });
    dispose();
    question.resolve({ text: "Pergunta a?", usage: { input: 1, output: 1 } });
    await settle();
    expect(queue.step()).toEqual({ kind: "asking" });
    expect(onAsked).not.toHaveBeenCalled();
  });

  describe("keys on a graded card", () => {
    const keys: {
      name: string;
      key: string;
      repeat?: boolean;
      inField?: boolean;
      prevented: boolean;
      rated: number | null;
    }[] = [
      { name: "a digit rates", key: "3", prevented: true, rated: 3 },
      {
        name: "Enter takes the suggestion",
        key: "Enter",
        prevented: true,
        rated: 1,
      },
      {
        name: "a held Enter is claimed but rates nothing",
        key: "Enter",
        repeat: true,
        prevented: true,
        rated: null,
      },
      {
        name: "a digit out of range is left alone",
        key: "5",
        prevented: false,
        rated: null,
      },
      {
        name: "a digit typed in a field is left alone",
        key: "2",
        inField: true,
        prevented: false,
        rated: null,
      },
    ];
    it.each(keys)("$name", async (c) => {
      ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
      const queue = open();
      await settle();
      await queue.submit(true);
      const target: HTMLElement = document.createElement(
        c.inField ? "input" : "div",
      );
      document.body.append(target);
      target.addEventListener("keydown", queue.onKey);
      const event = new KeyboardEvent("keydown", {
        key: c.key,
        repeat: c.repeat ?? false,
        cancelable: true,
      });
      target.dispatchEvent(event);
      await settle();
      target.remove();
      expect(event.defaultPrevented).toBe(c.prevented);
      if (c.rated === null) expect(ipc.reviewGrade).not.toHaveBeenCalled();
      else
        expect(ipc.reviewGrade).toHaveBeenCalledExactlyOnceWith("a", c.rated);
    });

    it("Enter without a suggestion, or before the grade, is left alone", async () => {
      setCurrentSettings({ teacher: { provider_id: "nivora", model: "" } });
      ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
      const queue = open();
      await settle();
      const before = new KeyboardEvent("keydown", {
        key: "1",
        cancelable: true,
      });
      queue.onKey(before);
      await queue.submit(false);
      const enter = new KeyboardEvent("keydown", {
        key: "Enter",
        cancelable: true,
      });
      queue.onKey(enter);
      await settle();
      expect([before.defaultPrevented, enter.defaultPrevented]).toEqual([
        false,
        false,
      ]);
      expect(ipc.reviewGrade).not.toHaveBeenCalled();
    });
  });
});
