import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { UpdateStatus } from "../../updater";
import { UpdateBadge } from "./UpdateBadge";

const flow = vi.hoisted(() => ({
  set: (_: UpdateStatus) => {},
  installUpdate: vi.fn(() => Promise.resolve()),
}));

vi.mock("../../updater", () => {
  const [updateState, setUpdateState] = createSignal<UpdateStatus>({
    phase: "idle",
  });
  flow.set = (state) => setUpdateState(state);
  return { updateState, installUpdate: flow.installUpdate };
});

afterEach(cleanup);

describe("UpdateBadge", () => {
  it.each<UpdateStatus>([
    { phase: "idle" },
    { phase: "checking" },
    { phase: "current", at: 0 },
    { phase: "downloading", version: "1.4.0", got: 10, total: 100 },
    { phase: "error", message: "sem rede" },
  ])("is absent in the phase $phase", (state) => {
    flow.set(state);
    const { container } = render(() => <UpdateBadge />);
    expect(container.innerHTML).toBe("");
  });

  it("offers the ready update, installs on a click and waits while installing", async () => {
    const user = userEvent.setup();
    flow.set({ phase: "ready", version: "1.4.0" });
    render(() => <UpdateBadge />);
    const badge = screen.getByRole("button");
    expect(badge.className).toBe("plan-badge update-badge");
    expect(badge.textContent).toBe("Atualização pronta · Reiniciar");
    expect(badge.title).toBe(
      "A versão 1.4.0 já foi baixada. Reiniciar fecha e abre o Nivora; nada do que você estudou se perde.",
    );
    await user.click(badge);
    expect(flow.installUpdate).toHaveBeenCalledOnce();

    flow.set({ phase: "installing", version: "1.4.0" });
    expect(badge.textContent).toBe("Instalando…");
    expect((badge as HTMLButtonElement).disabled).toBe(true);

    flow.set({ phase: "error", message: "falhou" });
    expect(screen.queryByRole("button")).toBeNull();
  });
});
