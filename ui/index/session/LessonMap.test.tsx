import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import type { Json } from "../../ipc";
import { LessonMap } from "./LessonMap";

afterEach(cleanup);

const plan = {
  goal: "g",
  nodes: [
    { id: "a", label: "Limite", status: "known", deps: [] },
    { id: "b", label: "Derivada", status: "done", deps: ["a"] },
    { id: "c", label: "Regra da cadeia", status: "current", deps: ["b"] },
    {
      id: "d",
      label: "Aplicações em problemas de taxa relacionada",
      status: "todo",
      deps: ["c"],
    },
    { id: 5, label: "sem id de texto", status: "todo", deps: "a" },
  ],
} as unknown as Json;

describe("LessonMap", () => {
  it("says what comes when there is no plan or no step", () => {
    const [current, setCurrent] = createSignal<Json>(null);
    render(() => <LessonMap plan={current()} />);
    const empty =
      "O plano aparece aqui depois que o tutor entender de onde você está partindo.";
    expect(screen.getByText(empty)).toBeTruthy();
    setCurrent({ goal: "g", nodes: [] });
    expect(screen.getByText(empty)).toBeTruthy();
  });

  it("draws the clean steps with progress, legend, tooltips and wrapped labels", () => {
    const { container } = render(() => <LessonMap plan={plan} />);
    expect(container.querySelector(".plan-progress")!.textContent).toBe("50%");
    expect(
      [...container.querySelectorAll(".plan-legend li")].map(
        (li) => li.textContent,
      ),
    ).toEqual(["já sabe", "agora", "aprendido", "a fazer"]);
    const steps = [...container.querySelectorAll(".plan-step")];
    expect(steps.map((s) => s.getAttribute("class"))).toEqual([
      "plan-step known",
      "plan-step done",
      "plan-step current",
      "plan-step todo",
    ]);
    expect(steps[2]!.querySelector("title")!.textContent).toBe(
      "Regra da cadeia (agora)",
    );
    expect(
      [...steps[3]!.querySelectorAll("text")].map((t) => t.textContent),
    ).toEqual(["Aplicações em", "problemas de taxa…"]);
    expect(container.querySelectorAll(".plan-edge")).toHaveLength(3);
    expect(
      container.querySelector("svg.plan-svg")!.getAttribute("viewBox"),
    ).toBe(`-8 -8 148 ${4 * 74 - 34 + 16}`);
  });

  it("zooms by the buttons up to 400% and down to 50%, then resets", async () => {
    const user = userEvent.setup();
    const { container } = render(() => <LessonMap plan={plan} />);
    const zoom = () => container.querySelector(".plan-zoom")!.textContent;
    const closer = screen.getByRole("button", {
      name: "Aproximar",
    }) as HTMLButtonElement;
    const farther = screen.getByRole("button", {
      name: "Afastar",
    }) as HTMLButtonElement;
    expect(screen.queryByRole("button", { name: "Enquadrar" })).toBeNull();
    for (let i = 0; i < 6; i++) await user.click(closer);
    expect(zoom()).toBe("400%");
    expect(closer.disabled).toBe(true);
    for (let i = 0; i < 8; i++)
      if (!farther.disabled) await user.click(farther);
    expect(zoom()).toBe("50%");
    expect(farther.disabled).toBe(true);
    expect(closer.disabled).toBe(false);
    await user.click(screen.getByRole("button", { name: "Enquadrar" }));
    expect(zoom()).toBe("100%");
  });

  it("opens the modal with all label lines, and Escape closes it", async () => {
    const user = userEvent.setup();
    render(() => <LessonMap plan={plan} />);
    await user.click(screen.getByRole("button", { name: "Ampliar mapa" }));
    const dialog = screen.getByRole("dialog", {
      name: "Mapa da lição ampliado",
    });
    const labels = [...dialog.querySelectorAll(".plan-step.todo text")].map(
      (t) => t.textContent,
    );
    expect(labels).toEqual([
      "Aplicações em",
      "problemas de taxa",
      "relacionada",
    ]);
    expect(dialog.querySelector("rect")!.getAttribute("height")).toBe("66");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(
      screen.getByRole("button", { name: "Ampliar mapa" }),
    );
    await user.click(screen.getByRole("button", { name: "Ampliar mapa" }));
    await user.click(
      screen.getByRole("button", { name: "Fechar mapa ampliado" }),
    );
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
