import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Json, Session } from "../../ipc";
import { drawerOpen, setDrawerOpen } from "../../store";
import { setSessionList } from "../../store/lists/lists";
import { planProgress } from "../../TopBar";
import { ContinueColumn } from "./ContinueColumn";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const STARTERS = ["Um", "Dois", "Três", "Quatro", "Cinco"];
const session = (n: number, plan: Json = null): Session =>
  ({
    id: `s${n}`,
    title: `Sessão ${n}`,
    goal: "",
    mode: "teach",
    phase: "teach",
    plan,
    message_count: 0,
    updated_at: Date.now(),
    subject: n === 1 ? "Física" : null,
  }) as Session;

const step = (status: string) => ({
  id: status,
  label: status,
  status,
  deps: [],
});

beforeEach(() => {
  setDrawerOpen(false);
});

afterEach(cleanup);

describe("planProgress", () => {
  it.each([
    ["no plan", null, null],
    ["a plan without steps", { goal: "g" }, null],
    ["only known steps", { nodes: [step("known"), step("known")] }, null],
    [
      "known steps left out",
      {
        nodes: [
          step("known"),
          step("done"),
          step("current"),
          step("todo"),
          step("done"),
        ],
      },
      { done: 2, total: 4 },
    ],
    [
      "steps that are not objects skipped",
      { nodes: [1, "x", step("done")] },
      { done: 1, total: 1 },
    ],
  ])("%s", (_name, plan, progress) => {
    expect(planProgress(plan as Json)).toEqual(progress);
  });
});

describe("ContinueColumn", () => {
  function setup(count: number) {
    setSessionList(Array.from({ length: count }, (_, i) => session(i + 1)));
    const onStarter = vi.fn();
    render(() => <ContinueColumn starters={STARTERS} onStarter={onStarter} />);
    return onStarter;
  }
  const rows = () =>
    [...document.querySelectorAll(".continue-title")].map((e) => e.textContent);
  const starters = () =>
    [...document.querySelectorAll(".starter-row")].map((e) => e.textContent);

  it.each([
    [0, "Ideias para começar", 0, false, ["Um", "Dois", "Três", "Quatro"]],
    [1, "Continuar", 1, true, ["Um", "Dois", "Três"]],
    [2, "Continuar", 2, true, ["Um", "Dois"]],
    [3, "Continuar", 3, false, null],
    [5, "Continuar", 4, false, null],
  ])(
    "with %i sessions: %s, %i rows",
    (count, heading, rowCount, subheading, starterTexts) => {
      setup(count);
      expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(
        heading,
      );
      expect(rows()).toHaveLength(rowCount);
      expect(screen.queryByText("Ou comece algo novo") !== null).toBe(
        subheading,
      );
      expect(starters()).toEqual(
        starterTexts ? [...starterTexts, "Estudar a partir de um PDF seu"] : [],
      );
      expect(screen.queryByRole("button", { name: /Ver todas/ }) !== null).toBe(
        count > 4,
      );
    },
  );

  it("opens the drawer from Ver todas and hands a starter to the goal box", async () => {
    const user = userEvent.setup();
    let onStarter = setup(5);
    await user.click(screen.getByRole("button", { name: "Ver todas (5)" }));
    expect(drawerOpen()).toBe(true);
    cleanup();
    onStarter = setup(0);
    await user.click(screen.getByText("Três"));
    expect(onStarter).toHaveBeenCalledWith("Três");
  });

  it("shows the subject, the plan's steps and its bar", () => {
    setSessionList([
      session(1, { nodes: [step("done"), step("current"), step("known")] }),
    ]);
    render(() => <ContinueColumn starters={[]} onStarter={() => {}} />);
    expect(document.querySelector(".continue-meta")!.textContent).toBe(
      "FísicaEnsinando · 1 de 2 passos · agora",
    );
    expect(
      (document.querySelector(".progress-bar > i") as HTMLElement).style.width,
    ).toBe("50%");
  });
});
