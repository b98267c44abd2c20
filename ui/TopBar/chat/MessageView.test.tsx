import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MessageRecord } from "../../ipc";
import {
  LearnerMessage,
  MessageView,
  optionClass,
  QuestionCard,
  questionKindLabel,
  TutorMessage,
} from "./MessageView";
import type { AnswerChoice, LearnerBody, TutorQuestion } from "./reply";

afterEach(cleanup);

const keyed: TutorQuestion = {
  kind: "choice",
  prompt: "Quanto é 1 + 1?",
  options: ["1", "2", "3"],
  answer: 1,
  survey: false,
};
const unkeyed: TutorQuestion = { ...keyed, answer: undefined };
delete unkeyed.answer;

const answer = (index: number, correct: boolean | null): AnswerChoice => ({
  index,
  correct,
  correctIndex: 1,
  survey: false,
});

const fence = (tag: string, body: unknown) =>
  "```" + tag + "\n" + JSON.stringify(body) + "\n```";

describe("QuestionCard option classes", () => {
  // Options 0, 1 (the key), 2; the learner picked 2 unsent where nothing is answered.
  it.each([
    {
      name: "keyed, unanswered",
      q: keyed,
      answered: undefined,
      out: ["", "", "selected"],
    },
    {
      name: "keyed, ungraded",
      q: keyed,
      answered: answer(0, null),
      out: ["selected", "", ""],
    },
    {
      name: "keyed, right",
      q: keyed,
      answered: answer(1, true),
      out: ["", "right", ""],
    },
    {
      name: "keyed, wrong",
      q: keyed,
      answered: answer(0, false),
      out: ["wrong", "right", ""],
    },
    {
      name: "unkeyed, unanswered",
      q: unkeyed,
      answered: undefined,
      out: ["", "", "selected"],
    },
    {
      name: "unkeyed, ungraded",
      q: unkeyed,
      answered: answer(0, null),
      out: ["selected", "", ""],
    },
    {
      name: "unkeyed, right",
      q: unkeyed,
      answered: answer(1, true),
      out: ["", "selected", ""],
    },
    {
      name: "unkeyed, wrong",
      q: unkeyed,
      answered: answer(0, false),
      out: ["selected", "", ""],
    },
  ])("$name", ({ q, answered, out }) => {
    expect([0, 1, 2].map((i) => optionClass(q, i, answered, 2))).toEqual(out);
  });

  it("keeps the classes on disabled options of a card that is not pending", () => {
    render(() => <QuestionCard q={keyed} answered={answer(0, false)} />);
    const buttons = screen.getAllByRole("button") as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true, true]);
    expect(buttons.map((b) => b.className)).toEqual([
      "q-option wrong",
      "q-option right",
      "q-option",
    ]);
    expect(
      buttons.map((b) => b.querySelector(".q-letter")!.textContent),
    ).toEqual(["A", "B", "C"]);
  });

  it("reports a click on an option only while pending", async () => {
    const user = userEvent.setup();
    const onSelect = vi.fn();
    const { container } = render(() => (
      <QuestionCard q={keyed} pending onSelect={onSelect} />
    ));
    expect(container.firstElementChild!.className).toBe(
      "question choice pending",
    );
    await user.click(screen.getAllByRole("button")[2]!);
    expect(onSelect).toHaveBeenCalledWith(2);
  });

  it("draws only the header and the prompt for a choice without options", () => {
    const { container } = render(() => (
      <QuestionCard q={{ kind: "choice", prompt: "Diga", survey: false }} />
    ));
    expect(container.querySelector(".q-kind")!.textContent).toBe(
      "O tutor corrige na resposta",
    );
    expect(container.querySelector(".q-prompt")).not.toBeNull();
    expect(container.querySelectorAll("button")).toHaveLength(0);
  });
});

describe("questionKindLabel", () => {
  it.each([
    ["keyed choice", keyed, "Múltipla escolha"],
    ["survey", { ...unkeyed, survey: true }, "Sem certo ou errado"],
    ["unkeyed choice", unkeyed, "O tutor corrige na resposta"],
    ["open", { kind: "open", prompt: "?", survey: false }, "Resposta aberta"],
    ["ink", { kind: "ink", prompt: "?", survey: false }, "Resolva no quadro"],
  ] as [string, TutorQuestion, string][])("%s", (_, q, label) => {
    expect(questionKindLabel(q)).toBe(label);
  });
});

describe("TutorMessage", () => {
  it("draws the chips of a reply's blocks", () => {
    const learned = {
      nodes: ["a", "b", "c"].map((id) => ({ id, statement: `S ${id}` })),
    };
    const text = [
      "Oi",
      fence("zw-plan", { goal: "g", nodes: [{ id: "x", label: "X" }] }),
      fence("zw-learned", learned),
      fence("zw-phase", { phase: "practice" }),
      fence("zw-read", { pages: [7] }),
      fence("zw-read", { pages: [4, 3] }),
    ].join("\n\n");
    const { container } = render(() => <TutorMessage id="m1" text={text} />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.className).toBe("msg assistant");
    expect(root.dataset.msg).toBe("m1");
    const chips = [...root.querySelectorAll(".chip")];
    expect(chips.map((chip) => chip.textContent)).toEqual([
      " Plano atualizado",
      " +3 no grafo",
      "Fase: Prática",
      " Leu a página 7",
      " Leu as páginas 3, 4",
    ]);
    expect(chips[1]!.classList.contains("good")).toBe(true);
    expect(chips[1]!.getAttribute("title")).toBe("S a\nS b\nS c");
  });

  it("shows typing dots only while streaming an empty text", () => {
    const { container } = render(() => (
      <>
        <TutorMessage text="" streaming />
        <TutorMessage text="" />
        <TutorMessage text="Escrev" streaming />
      </>
    ));
    const roots = [...container.querySelectorAll(".msg")];
    expect(roots.map((root) => root.querySelector(".typing") !== null)).toEqual(
      [true, false, false],
    );
    expect(roots[1]!.textContent).toBe("");
  });

  it("hides a question block still arriving while streaming", () => {
    const { container } = render(() => (
      <TutorMessage text={'Veja:\n\n```zw-question\n{"kind":"ch'} streaming />
    ));
    expect(container.querySelector(".question")).toBeNull();
    expect(container.textContent).toContain("Veja:");
  });

  it("shows a stored error after the text", () => {
    const { container } = render(() => (
      <TutorMessage text="Parcial" error="A conexão caiu" />
    ));
    expect(container.querySelector(".error-box")!.textContent).toBe(
      "A conexão caiu",
    );
  });
});

function learner(body: Partial<LearnerBody>) {
  const { container } = render(() => (
    <LearnerMessage id="u1" body={{ text: "", ...body } as LearnerBody} />
  ));
  return container.firstElementChild as HTMLElement;
}

describe("LearnerMessage", () => {
  it("draws an answered choice with its verdict, confidence and folded thinking", async () => {
    const user = userEvent.setup();
    const root = learner({
      text: "Acho que é A\nporque sim",
      choice: { index: 0, correct: false, correctIndex: 1, survey: false },
      confidence: 70,
      thinking: "linha 1\nlinha 2",
    });
    expect(root.className).toBe("msg user");
    const line = root.querySelector(".answer-line")!;
    expect(line.textContent).toBe("Opção A · incorreta");
    expect(line.classList.contains("wrong")).toBe(true);
    expect(root.querySelector(".user-text")!.textContent).toBe(
      "Acho que é A\nporque sim",
    );
    expect(root.querySelector(".meta")!.textContent).toContain("confiança 70%");
    expect(root.querySelector(".thinking-view")).toBeNull();
    await user.click(screen.getByRole("button", { name: "ver pensamento" }));
    expect(root.querySelector(".thinking-view")!.textContent).toBe(
      "linha 1\nlinha 2",
    );
    expect(
      screen.getByRole("button", { name: "ocultar pensamento" }),
    ).toBeTruthy();
  });

  it.each([
    { name: "ungraded choice", correct: null, text: "Opção B", cls: "" },
    {
      name: "right choice",
      correct: true,
      text: "Opção B · correta",
      cls: "right",
    },
  ])("$name", ({ correct, text, cls }) => {
    const line = learner({
      choice: { index: 1, correct, survey: false },
    }).querySelector(".answer-line")!;
    expect(line.textContent).toBe(text);
    expect(line.className).toBe(`answer-line ${cls}`.trim());
  });

  it("shows a confidence of 0, and no meta row without confidence or thinking", () => {
    expect(learner({ confidence: 0 }).querySelector(".meta")!.textContent).toBe(
      "confiança 0%",
    );
    expect(learner({ text: "oi" }).querySelector(".meta")).toBeNull();
  });

  it("shows no text line for whitespace, and the image only for a PNG data address", () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const withImage = learner({ text: "  \n ", ink: png });
    expect(withImage.querySelector(".user-text")).toBeNull();
    const image = withImage.querySelector("img")!;
    expect(image.getAttribute("src")).toBe(png);
    expect(image.getAttribute("alt")).toBe("Resolução à mão");
    expect(
      learner({ ink: "javascript:alert(1)" }).querySelector("img"),
    ).toBeNull();
  });

  it("keeps learner text as text, never HTML", () => {
    const root = learner({
      text: "<img src=x onerror=alert(1)>",
      thinking: "",
    });
    expect(root.querySelector("img")).toBeNull();
    expect(root.querySelector(".user-text")!.textContent).toBe(
      "<img src=x onerror=alert(1)>",
    );
  });

  it("draws a page question as a cite button", () => {
    const button = learner({ text: "O que é isso?", page: 12 }).querySelector(
      ".about-page button.cite",
    ) as HTMLButtonElement;
    expect(button.dataset.page).toBe("12");
    expect(button.textContent).toBe("p. 12");
    expect(button.title).toBe("Abrir a página");
  });

  it("renders nothing odd for a model-made choice that is not a record", () => {
    const root = learner({
      choice: { index: "1" } as unknown as LearnerBody["choice"],
    });
    expect(root.querySelector(".answer-line")).toBeNull();
  });
});

describe("MessageView", () => {
  const record = (
    id: string,
    role: MessageRecord["role"],
    body: MessageRecord["body"],
  ): MessageRecord => ({ id, session_id: "s", role, body, created_at: 0 });

  it("grades a reply's question by the next learner message's choice", () => {
    const reply = record("t1", "assistant", {
      text: fence("zw-question", keyed),
    });
    const next = record("u1", "user", {
      text: "",
      choice: { index: 0, correct: false, correctIndex: 1, survey: false },
    });
    const { container } = render(() => <MessageView m={reply} next={next} />);
    expect(
      [...container.querySelectorAll(".q-option")].map((b) => b.className),
    ).toEqual(["q-option wrong", "q-option right", "q-option"]);
  });
});
