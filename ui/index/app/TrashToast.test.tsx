import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { ipcCommands, type Session } from "../../ipc";
import { fakeOf } from "../../ipc/fake";
import { pendingTrash } from "../../store";
import { setPendingTrash, trashSession } from "../../store/lists/trash";
import { TrashToast } from "./TrashToast";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const session = (id: string) => ({ id, title: `Título ${id}` }) as Session;

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  setPendingTrash(null);
});

afterEach(() => {
  cleanup();
  const pending = pendingTrash();
  if (pending) clearTimeout(pending.timer);
  vi.useRealTimers();
});

it("shows the trashed title with a 7 s bar, anew for each trash, until undone", async () => {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <TrashToast />);
  expect(screen.queryByRole("status")).toBeNull();
  await trashSession(session("a"));
  const first = screen.getByRole("status");
  expect(first.textContent).toContain("Sessão apagadaTítulo a");
  expect(
    (first.querySelector(".bar.drain > i") as HTMLElement).style
      .animationDuration,
  ).toBe("7000ms");
  await trashSession(session("b"));
  const second = screen.getByRole("status");
  expect(second).not.toBe(first);
  expect(second.textContent).toContain("Título b");
  const undo = screen.getByRole("button", { name: "Desfazer" });
  expect(undo.title).toBe("Desfazer (Ctrl+Z)");
  await user.click(undo);
  expect(ipc.sessionRestore).toHaveBeenCalledWith("b");
  expect(screen.queryByRole("status")).toBeNull();
});

it("goes when the 7 s are over", async () => {
  render(() => <TrashToast />);
  await trashSession(session("a"));
  await vi.advanceTimersByTimeAsync(7000);
  expect(screen.queryByRole("status")).toBeNull();
  expect(ipc.sessionDelete).toHaveBeenCalledWith("a");
});
