import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activityOf, reviewStatsOf } from "../../ipc/fake";
import { currentRoute, navigate } from "../../store";
import { setActivitySummary, setReviewSummary } from "../../store/lists/review";
import { dayTitle, heatLevel, heatWeeks, TodayColumn } from "./TodayColumn";

// A Wednesday, 10:00 in São Paulo.
const NOW = new Date("2026-12-16T10:00:00-03:00");

const report = activityOf;
const stats = reviewStatsOf;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  setActivitySummary(null);
  setReviewSummary(null);
  navigate({ name: "home" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the heat map", () => {
  it.each([
    [0, 0],
    [1, 1],
    [2, 1],
    [3, 2],
    [6, 2],
    [7, 3],
    [14, 3],
    [15, 4],
  ])("gives a total of %i the level %i", (total, level) => {
    expect(heatLevel(total)).toBe(level);
  });

  it("runs 18 weeks from a Sunday, with today in the last column", () => {
    const weeks = heatWeeks(NOW);
    expect(weeks).toHaveLength(18);
    expect(weeks.every((week) => week.length === 7)).toBe(true);
    expect(weeks[0]![0]!.date.getDay()).toBe(0);
    expect(weeks[0]![0]!.key).toBe("2026-08-16");
    expect(weeks[17]![3]!.key).toBe("2026-12-16");
    expect(weeks[17]![6]!.key).toBe("2026-12-19");
  });

  it("names each day's study in its tooltip", () => {
    const date = new Date(2026, 11, 14);
    const title = (reviews: number, messages: number) =>
      dayTitle(date, { day: "2026-12-14", reviews, messages }).split(": ")[1];
    expect(title(1, 1)).toBe("1 resposta, 1 revisão");
    expect(title(3, 0)).toBe("3 revisões");
    expect(title(0, 4)).toBe("4 respostas");
    expect(dayTitle(date, undefined)).toMatch(/^14 .+: sem estudo$/);
  });

  it("shades seeded days, hides the future and outlines today", () => {
    setActivitySummary(
      report({
        days: [
          { day: "2026-12-14", reviews: 2, messages: 5 },
          { day: "2026-12-16", reviews: 20, messages: 0 },
        ],
      }),
    );
    render(() => <TodayColumn />);
    const cell = (key: string) =>
      document.querySelector(`[data-day="${key}"]`)!;
    expect(cell("2026-12-14").classList.contains("l3")).toBe(true);
    expect(cell("2026-12-16").className).toContain("l4");
    expect(cell("2026-12-16").classList.contains("now")).toBe(true);
    expect(cell("2026-12-15").classList.contains("l0")).toBe(true);
    expect(cell("2026-12-17").classList.contains("future")).toBe(true);
    expect(cell("2026-12-17").getAttribute("title")).toBeNull();
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe(
      "Dias de estudo nas últimas 18 semanas",
    );
  });
});

describe("the column's texts", () => {
  it.each([
    [
      "no activity yet",
      null,
      "0 dias seguidos",
      "Responda numa sessão ou revise uma ideia para começar.",
      false,
    ],
    [
      "one day, today",
      report({ streak: 1, best: 1, today: true }),
      "1 dia seguido",
      "Hoje já conta. Volte amanhã para continuar.",
      true,
    ],
    [
      "five days up to yesterday",
      report({ streak: 5, best: 8, today: false }),
      "5 dias seguidos",
      "Estude hoje para não perder a sequência.",
      false,
    ],
  ])("for %s", (_name, activity, streakLine, subLine, lit) => {
    setActivitySummary(activity);
    render(() => <TodayColumn />);
    expect(screen.getByText(streakLine)).toBeTruthy();
    expect(screen.getByText(subLine)).toBeTruthy();
    expect(document.querySelector(".flame")!.classList.contains("lit")).toBe(
      lit,
    );
    const best = activity?.best ?? 0;
    expect(screen.queryByText(/^Recorde/)?.textContent ?? null).toBe(
      best > 1 ? `Recorde: ${best} dias` : null,
    );
  });

  it.each([
    [
      "none due",
      stats(0),
      "Revisão em dia",
      "O que você aprende nas sessões volta aqui.",
      false,
    ],
    [
      "none due, one later",
      stats(0, new Date(2026, 11, 20, 9).getTime()),
      "Revisão em dia",
      "Próxima em 20 de dez.",
      false,
    ],
    ["one due", stats(1), "1 ideia para revisar", "Leva poucos minutos.", true],
    [
      "seven due",
      stats(7),
      "7 ideias para revisar",
      "Leva poucos minutos.",
      true,
    ],
  ])("with %s", async (_name, summary, line, hint, due) => {
    setReviewSummary(summary);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(() => <TodayColumn />);
    const button = screen.getByRole("button", { name: new RegExp(line) });
    expect(button.textContent).toContain(hint);
    expect(button.classList.contains("due")).toBe(due);
    expect(button.textContent!.includes("Revisar")).toBe(due);
    await user.click(button);
    expect(currentRoute()).toEqual({ name: "review" });
  });
});
