import { cleanup, configure, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, llmComplete } from "../ipc";
import { deferred, fakeOf, reviewStatsOf } from "../ipc/fake";
import { Stage } from "../index/app/Stage";
import { navigate } from "../store";
import { setCurrentSettings } from "../store/lists/lists";
import { setReviewSummary } from "../store/lists/review";
import {
  cardOf,
  makeCard,
  promptId,
  reply,
  tutorReplies,
  type TutorReply as Reply,
} from "./cards.fixture";
// Loaded up front, so the stage's lazy import finds it at once.
import "./index";

vi.mock("../ipc", async (orig) => ({
  ...(await (await import("../ipc/fake")).fakeIpcModule(orig)),
  llmComplete: vi.fn(),
}));

// A bound for a loaded machine; each wait ends as soon as its text shows.
configure({ asyncUtilTimeout: 10_000 });

const ipc = fakeOf(ipcCommands);
const complete = vi.mocked(llmComplete);
const TEACHER = { provider_id: "nivora", model: "claude-haiku-5-5" };

/** The tutor asks "Pergunta <node>?" and grades every answer with `rating`. */
function tutor(rating = 3) {
  complete.mockImplementation(tutorReplies(rating));
}

function setup(route: Parameters<typeof navigate>[0]) {
  navigate(route);
  const user = userEvent.setup();
  render(() => <Stage />);
  return user;
}

function press(key: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent("keydown", {
    key,
    bubbles: true,
    cancelable: true,
    ...init,
  });
  document.body.dispatchEvent(event);
  return event;
}

const answerBox = () =>
  screen.findByPlaceholderText("Sua resposta, com suas palavras");
const ratingButton = (label: string) =>
  screen.getByRole("button", { name: new RegExp(`^${label}`) });

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
  setReviewSummary(null);
  setCurrentSettings({ teacher: TEACHER });
  navigate({ name: "home" });
  ipc.reviewGrade.mockResolvedValue(0);
  tutor();
});

afterEach(() => cleanup());

describe("a card with the tutor", () => {
  it("asks, grades the typed answer, suggests a rating and ends the queue", async () => {
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const user = setup({ name: "review" });
    expect(await screen.findByText("Pergunta a?")).toBeTruthy();
    expect(screen.getByLabelText("Cartão 1 de 1")).toBeTruthy();
    await user.type(await answerBox(), "Uma resposta{Enter}");
    await screen.findByText("A ideia");
    const good = ratingButton("Bom");
    expect(good.classList.contains("suggested")).toBe(true);
    expect(good.textContent).toContain("sugestão");
    expect(good.getAttribute("title")).toBe("Lembrei certo (3)");
    expect(
      ["Errei", "Difícil", "Bom", "Fácil"].map(
        (label) =>
          ratingButton(label).querySelector(".review-interval")!.textContent,
      ),
    ).toEqual(["amanhã", "5 dias", "11 dias", "4 semanas"]);
    expect(screen.getByText("Bom trabalho.")).toBeTruthy();
    expect(
      screen.getByText(/^Enter aceita a sugestão do tutor · 1 a 4/),
    ).toBeTruthy();
    press("Enter");
    expect(await screen.findByText("Revisão de hoje concluída")).toBeTruthy();
    expect(ipc.reviewGrade).toHaveBeenCalledWith("a", 3);
    expect(screen.getByText("1 ideia revisada.")).toBeTruthy();
    expect(ipc.reviewStats).toHaveBeenCalled();
    expect(ipc.activity).toHaveBeenCalled();
    expect(
      screen.getByRole("button", { name: /Aprender algo novo/ }),
    ).toBeTruthy();
  });

  it("shows a failed question with the stored one, as self-review", async () => {
    localStorage.setItem("review.q.a", "Pergunta guardada?");
    complete.mockRejectedValueOnce(new Error("Sem conexão."));
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    setup({ name: "review" });
    expect(
      await screen.findByText("Sem conexão. A revisão segue sem o tutor."),
    ).toBeTruthy();
    expect(screen.getByText("Pergunta guardada?")).toBeTruthy();
    expect(screen.getByText("Tente lembrar antes de ver.")).toBeTruthy();
    screen.getByRole("button", { name: "Mostrar a ideia" }).click();
    await screen.findByText("A ideia");
    expect(screen.getByText(/^1 a 4 escolhem/)).toBeTruthy();
  });

  it("keeps the buttons without a suggestion when grading fails", async () => {
    complete.mockImplementation((request) =>
      reply(promptId(request) === "review-ask" ? "Q?" : "Sem nota."),
    );
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const user = setup({ name: "review" });
    await user.type(await answerBox(), "Resposta{Enter}");
    expect(
      await screen.findByText(
        "A correção do tutor veio em um formato inesperado. A revisão segue sem o tutor.",
      ),
    ).toBeTruthy();
    expect(document.querySelector(".suggested")).toBeNull();
    press("Enter");
    press("5");
    await Promise.resolve();
    expect(ipc.reviewGrade).not.toHaveBeenCalled();
  });

  it("makes one ask call per node despite the prefetch", async () => {
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a"), makeCard("b")]);
    const user = setup({ name: "review" });
    await user.click(await screen.findByRole("button", { name: "Não lembro" }));
    press("Enter");
    expect(await screen.findByText("Pergunta b?")).toBeTruthy();
    expect(screen.getByLabelText("Cartão 2 de 2")).toBeTruthy();
    expect(complete.mock.calls.map(([request]) => cardOf(request))).toEqual([
      "a",
      "b",
    ]);
    expect(localStorage.getItem("review.q.b")).toBe("Pergunta b?");
  });

  it("drops a question that arrives after the screen moved on", async () => {
    const late = deferred<Reply>();
    complete.mockImplementation((request) =>
      cardOf(request) === "a" ? late.promise : reply("Pergunta c?"),
    );
    ipc.reviewCard.mockResolvedValueOnce(makeCard("a"));
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("c")]);
    setup({ name: "review", node: "a" });
    await screen.findByText("Preparando a pergunta…");
    navigate({ name: "review" });
    expect(await screen.findByText("Pergunta c?")).toBeTruthy();
    late.resolve({ text: "Pergunta a?", usage: { input: 1, output: 1 } });
    await late.promise;
    await Promise.resolve();
    expect(screen.queryByText("Pergunta a?")).toBeNull();
    expect(screen.getByText("Tema c")).toBeTruthy();
  });
});

describe("rating a card once", () => {
  async function toRatings(user: ReturnType<typeof userEvent.setup>) {
    await screen.findByText("Pergunta a?");
    await user.click(screen.getByRole("button", { name: "Não lembro" }));
    await screen.findByText("A ideia");
  }

  it('ignores a held Enter after "Não lembro", and takes a fresh one', async () => {
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const user = setup({ name: "review" });
    await toRatings(user);
    expect(ratingButton("Errei").classList.contains("suggested")).toBe(true);
    expect(press("Enter", { repeat: true }).defaultPrevented).toBe(true);
    await Promise.resolve();
    expect(ipc.reviewGrade).not.toHaveBeenCalled();
    press("Enter");
    await screen.findByText("Revisão de hoje concluída");
    expect(ipc.reviewGrade).toHaveBeenCalledExactlyOnceWith("a", 1);
  });

  it("keeps the buttons when storing fails and accepts a second rating", async () => {
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    ipc.reviewGrade.mockRejectedValueOnce(new Error("database is locked"));
    const user = setup({ name: "review" });
    await toRatings(user);
    await user.click(ratingButton("Bom"));
    expect(await screen.findByText("database is locked")).toBeTruthy();
    expect(ratingButton("Bom")).toBeTruthy();
    await user.click(ratingButton("Fácil"));
    await screen.findByText("Revisão de hoje concluída");
    expect(ipc.reviewGrade.mock.calls).toEqual([
      ["a", 3],
      ["a", 4],
    ]);
  });

  it("records one rating for a double click and does not skip the next card", async () => {
    const stored = deferred<number>();
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a"), makeCard("b")]);
    ipc.reviewGrade.mockReturnValueOnce(stored.promise);
    const user = setup({ name: "review" });
    await toRatings(user);
    await user.dblClick(ratingButton("Difícil"));
    press("4");
    stored.resolve(0);
    expect(await screen.findByText("Pergunta b?")).toBeTruthy();
    expect(screen.getByLabelText("Cartão 2 de 2")).toBeTruthy();
    expect(ipc.reviewGrade).toHaveBeenCalledExactlyOnceWith("a", 2);
  });
});

describe("self-review without a teacher", () => {
  it("shows the stored question and never rates from digits typed in a field", async () => {
    setCurrentSettings({ teacher: { provider_id: "nivora", model: "" } });
    localStorage.setItem("review.q.a", "Pergunta de antes?");
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    setup({ name: "review" });
    expect(await screen.findByText("Pergunta de antes?")).toBeTruthy();
    screen.getByRole("button", { name: "Mostrar a ideia" }).click();
    await screen.findByText("A ideia");
    const field = document.createElement("input");
    document.body.append(field);
    field.dispatchEvent(
      new KeyboardEvent("keydown", { key: "3", bubbles: true }),
    );
    press("Enter");
    await Promise.resolve();
    expect(ipc.reviewGrade).not.toHaveBeenCalled();
    expect(complete).not.toHaveBeenCalled();
    field.remove();
  });
});

describe("the queue", () => {
  it("is built anew when the route moves from one node to today's reviews", async () => {
    ipc.reviewCard.mockResolvedValueOnce(makeCard("a"));
    const user = setup({ name: "review", node: "a" });
    await user.click(await screen.findByRole("button", { name: "Não lembro" }));
    press("Enter");
    expect(await screen.findByText("Ideia revisada")).toBeTruthy();
    expect(
      screen.getByRole("button", { name: /Voltar ao grafo/ }),
    ).toBeTruthy();
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("c")]);
    navigate({ name: "review" });
    expect(await screen.findByText("Pergunta c?")).toBeTruthy();
    expect(ipc.reviewsDue).toHaveBeenCalledTimes(1);
    expect(ipc.reviewsDue.mock.calls[0]![1]).toBe(50);
  });

  it("ends at once for a node without a schedule", async () => {
    ipc.reviewCard.mockResolvedValueOnce(null);
    setup({ name: "review", node: "x" });
    expect(await screen.findByText("Nada para revisar agora")).toBeTruthy();
    expect(ipc.reviewsDue).not.toHaveBeenCalled();
    expect(
      screen.getByText(/^As ideias que você aprende nas lições entram aqui/),
    ).toBeTruthy();
    setReviewSummary(reviewStatsOf(0, new Date(2026, 11, 20, 9).getTime()));
    expect(
      screen.getByText(
        "A próxima revisão é em 20 de dez. Elas aparecem quando uma ideia está perto de ser esquecida.",
      ),
    ).toBeTruthy();
    expect(
      screen.getByRole("button", { name: /Voltar ao grafo/ }),
    ).toBeTruthy();
  });

  it("shows a failed load with a way to try again", async () => {
    ipc.reviewsDue.mockRejectedValueOnce(new Error("database lock poisoned"));
    ipc.reviewsDue.mockResolvedValueOnce([makeCard("a")]);
    const user = setup({ name: "review" });
    expect(await screen.findByText("database lock poisoned")).toBeTruthy();
    expect(screen.queryByText("Buscando o que revisar…")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Tentar de novo" }));
    expect(await screen.findByText("Pergunta a?")).toBeTruthy();
    expect(ipc.reviewsDue).toHaveBeenCalledTimes(2);
  });
});
