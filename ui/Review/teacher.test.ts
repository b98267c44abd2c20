import { beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, llmComplete } from "../ipc";
import { fakeOf } from "../ipc/fake";
import { setCurrentSettings } from "../store/lists/lists";
import { makeCard } from "./cards.fixture";
import {
  askQuestion,
  askTeacher,
  BAD_GRADE,
  cardPrompt,
  gradeAnswer,
  intervalLabel,
  NO_QUESTION,
  NO_TEACHER,
  parseGrade,
  stripQuotes,
} from "./teacher";

vi.mock("../ipc", async (orig) => ({
  ...(await (await import("../ipc/fake")).fakeIpcModule(orig)),
  llmComplete: vi.fn(),
}));

const ipc = fakeOf(ipcCommands);
const complete = vi.mocked(llmComplete);

const reply = (text: string) =>
  Promise.resolve({ text, usage: { input: 30, output: 8, cache_read: null } });

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  setCurrentSettings({
    teacher: { provider_id: "nivora", model: "claude-haiku-5-5" },
    tutor: { language: "pt-BR" },
  });
});

describe("the tutor's texts", () => {
  it.each([
    ["straight quotes", '  "Por que o céu é azul?"  ', "Por que o céu é azul?"],
    ["curly quotes", "\u201cO que é um limite?\u201d", "O que é um limite?"],
    ["only one side", '"Meia aspa', "Meia aspa"],
    ["a lone pair", '""', ""],
    ["inner spaces stay", '"  com espaço  "', "  com espaço  "],
    ["one mark each side only", '""duas""', '"duas"'],
  ])("strips %s", (_name, text, expected) => {
    expect(stripQuotes(text)).toBe(expected);
  });

  it.each([
    [
      "a marker and a paragraph",
      "RATING: 3\n\npara",
      { rating: 3, feedback: "para" },
    ],
    [
      "lower case without a space",
      "ok rating:4 ótimo",
      { rating: 4, feedback: "ótimo" },
    ],
    [
      "the first marker",
      "x RATING: 2 y RATING: 4",
      { rating: 2, feedback: "y RATING: 4" },
    ],
    ["a rating of 5", "RATING: 5\n\nbom", null],
    ["no marker", "Bom trabalho.", null],
  ])("parses a grade with %s", (_name, text, expected) => {
    expect(parseGrade(text)).toEqual(expected);
  });

  it.each([
    [0.4, "amanhã"],
    [1, "amanhã"],
    [5, "5 dias"],
    [13, "13 dias"],
    [14, "2 semanas"],
    [45, "6 semanas"],
    [59, "8 semanas"],
    [60, "2 meses"],
    [105, "4 meses"],
    [364, "12 meses"],
    [365, "1 ano"],
    [36_500, "100 anos"],
  ])("labels %d days as %s", (days, label) => {
    expect(intervalLabel(days)).toBe(label);
  });

  it("presents a card with its premises only when it has some", () => {
    expect(cardPrompt(makeCard("a"))).toBe(
      "Proposition: A ideia a.\nTopic: Tema a",
    );
    expect(cardPrompt(makeCard("b", ["P1", "P2"]))).toBe(
      "Proposition: A ideia b.\nTopic: Tema b\nIt builds on: P1 | P2",
    );
  });
});

describe("calls of the teacher", () => {
  it("asks with the review prompt, the language and one text part, then records the usage", async () => {
    complete.mockReturnValueOnce(reply("\u201cO que diz a ideia a?\u201d"));
    await expect(askQuestion(makeCard("a"))).resolves.toBe(
      "O que diz a ideia a?",
    );
    expect(complete).toHaveBeenCalledWith({
      provider_id: "nivora",
      model: "claude-haiku-5-5",
      system: "",
      prompt: { id: "review-ask", language: "pt-BR" },
      messages: [
        {
          role: "user",
          content: [
            { type: "text", text: "Proposition: A ideia a.\nTopic: Tema a" },
          ],
        },
      ],
      max_tokens: 2000,
    });
    expect(ipc.usageAdd).toHaveBeenCalledWith(null, "claude-haiku-5-5", {
      input: 30,
      output: 8,
      cache_read: null,
    });
    expect(localStorage.getItem("review.q.a")).toBe("O que diz a ideia a?");
  });

  it("grades with the question and the answer under the card", async () => {
    complete.mockReturnValueOnce(reply("RATING: 3\n\nBom."));
    await expect(gradeAnswer(makeCard("a"), "Q?", "R.")).resolves.toEqual({
      rating: 3,
      feedback: "Bom.",
    });
    const request = complete.mock.calls[0]![0];
    expect(request.prompt).toEqual({ id: "review-grade", language: "pt-BR" });
    expect(request.max_tokens).toBe(3000);
    expect(request.messages[0]!.content[0]).toEqual({
      type: "text",
      text: "Proposition: A ideia a.\nTopic: Tema a\n\nQuestion: Q?\n\nLearner's answer: R.",
    });
  });

  it.each([
    [
      "an empty question",
      () => askQuestion(makeCard("a")),
      '  ""  ',
      NO_QUESTION,
    ],
    [
      "a grade without a marker",
      () => gradeAnswer(makeCard("a"), "Q", "R"),
      "Bom",
      BAD_GRADE,
    ],
  ])(
    "fails on %s, and keeps no question",
    async (_name, call, text, message) => {
      complete.mockReturnValueOnce(reply(text));
      await expect(call()).rejects.toThrow(message);
      expect(localStorage.getItem("review.q.a")).toBeNull();
    },
  );

  it("uses the default language, ignores a failed usage record and refuses without a teacher", async () => {
    setCurrentSettings({ teacher: { provider_id: "nivora", model: "m" } });
    ipc.usageAdd.mockRejectedValueOnce(new Error("database is locked"));
    complete.mockReturnValueOnce(reply("texto"));
    await expect(askTeacher("review-ask", "t", 10)).resolves.toBe("texto");
    expect(complete.mock.calls[0]![0].prompt).toEqual({
      id: "review-ask",
      language: "auto",
    });
    setCurrentSettings({ teacher: { provider_id: "nivora", model: "" } });
    await expect(askTeacher("review-ask", "t", 10)).rejects.toThrow(NO_TEACHER);
    expect(complete).toHaveBeenCalledTimes(1);
  });
});
