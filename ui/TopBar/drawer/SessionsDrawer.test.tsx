import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type Session } from "../../ipc";
import { fakeOf } from "../../ipc/fake";
import {
  currentRoute,
  drawerGroup,
  navigate,
  pendingTrash,
  setDrawerGroup,
  setDrawerOpen,
} from "../../store";
import { setSessionList } from "../../store/lists/lists";
import { setPendingTrash } from "../../store/lists/trash";
import { filterSessions, groupSessions } from "./sessionGroups";
import { SessionsDrawer } from "./SessionsDrawer";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const NOW = new Date(2026, 11, 16, 15, 0).getTime();
const MIDNIGHT = new Date(2026, 11, 16).getTime();
const DAY = 86_400_000;

const session = (
  id: string,
  updated_at: number,
  subject: string | null = null,
  title = id,
): Session =>
  ({
    id,
    title,
    goal: `objetivo ${id}`,
    mode: "teach",
    phase: "teach",
    plan: null,
    message_count: 2,
    created_at: updated_at,
    updated_at,
    doc_id: null,
    subject,
  }) as Session;

const headings = (groups: { heading: string }[]) =>
  groups.map((g) => g.heading);

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.clearAllMocks();
  localStorage.clear();
  setDrawerOpen(true);
  setDrawerGroup("date");
  setPendingTrash(null);
  navigate({ name: "home" });
});

afterEach(() => {
  cleanup();
  const pending = pendingTrash();
  if (pending) clearTimeout(pending.timer);
  vi.useRealTimers();
});

describe("session groups", () => {
  it.each([
    ["'calc' misses the accented title", "calc", []],
    ["'cálc' finds it", "  CÁLC ", ["a"]],
    ["the goal counts", "objetivo b", ["b"]],
    ["the subject counts", "matem", ["a"]],
    ["an empty filter keeps all", " ", ["a", "b"]],
  ])("filter: %s", (_name, filter, ids) => {
    const list = [
      session("a", NOW, "Matemática", "Cálculo I"),
      session("b", NOW),
    ];
    expect(filterSessions(list, filter).map((s) => s.id)).toEqual(ids);
  });

  it("orders subjects by pt-BR collation with no subject last", () => {
    const list = [
      session("q", NOW, "Química"),
      session("n", NOW),
      session("b", NOW, "Biologia"),
      session("e", NOW, "Ética"),
      session("q2", NOW - 1, "Química"),
    ];
    const groups = groupSessions(list, "subject");
    expect(headings(groups)).toEqual([
      "Biologia",
      "Ética",
      "Química",
      "Sem matéria",
    ]);
    expect(groups[2]!.sessions.map((s) => s.id)).toEqual(["q", "q2"]);
  });

  it("orders date groups by age, from local midnight", () => {
    const list = [
      session("old", MIDNIGHT - 31 * DAY),
      session("today", NOW),
      session("late", MIDNIGHT - 60_000),
      session("month", MIDNIGHT - 20 * DAY),
    ];
    expect(headings(groupSessions(list, "date"))).toEqual([
      "Hoje",
      "Ontem",
      "Últimos 30 dias",
      "Mais antigas",
    ]);
  });
});

describe("SessionsDrawer", () => {
  // The filter outlives the drawer, as it does in the app: empty it first.
  async function setup(sessions: Session[]) {
    setSessionList(sessions);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(() => <SessionsDrawer />);
    await user.clear(screen.getByPlaceholderText("Filtrar sessões"));
    return user;
  }

  it("groups by subject when switched, and keeps the choice", async () => {
    const user = await setup([session("a", NOW, "Física"), session("b", NOW)]);
    expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual([
      "Hoje",
    ]);
    await user.click(screen.getByRole("radio", { name: "Por matéria" }));
    expect(drawerGroup()).toBe("subject");
    expect(localStorage.getItem("zw.drawer.group")).toBe('"subject"');
    expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual([
      "Física",
      "Sem matéria",
    ]);
    expect(screen.getByText("2 sessões")).toBeTruthy();
  });

  it.each([
    [
      "no session at all",
      [],
      "",
      "Suas sessões aparecem aqui. Comece escrevendo um objetivo.",
    ],
    [
      "none passing the filter",
      [session("a", NOW)],
      "xyz",
      "Nenhuma sessão com esse texto.",
    ],
  ])("says so for %s", async (_name, sessions, filter, text) => {
    const user = await setup(sessions);
    if (filter)
      await user.type(screen.getByPlaceholderText("Filtrar sessões"), filter);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("keeps the rows a filter keystroke leaves shown, and drops only those it hides", async () => {
    const user = await setup([
      session("a", NOW, null, "Limites laterais"),
      session("b", NOW, null, "Limites"),
      session("c", NOW - 40 * DAY, null, "Derivadas"),
    ]);
    const rowOf = (title: string) => screen.getByText(title).closest("li");
    const before = [rowOf("Limites laterais"), rowOf("Limites")];
    const field = screen.getByPlaceholderText("Filtrar sessões");
    await user.type(field, "lim");
    expect([rowOf("Limites laterais"), rowOf("Limites")]).toEqual(before);
    expect(rowOf("Limites")).toBe(before[1]);
    expect(screen.queryByText("Derivadas")).toBeNull();
    await user.type(field, "ites l");
    expect(rowOf("Limites laterais")).toBe(before[0]);
    expect(screen.queryByText("Limites")).toBeNull();
  });

  it("draws a long list only around what is in sight, and every row the filter finds", async () => {
    const many = Array.from({ length: 2000 }, (_, i) =>
      session(`s${i}`, NOW - i * 60_000, null, `Sessão ${i}`),
    );
    const user = await setup(many);
    await vi.advanceTimersByTimeAsync(50);
    const rows = () => document.querySelectorAll(".drawer-item").length;
    expect(rows()).toBeGreaterThan(0);
    expect(rows()).toBeLessThan(200);
    expect(screen.getByText("2000 sessões")).toBeTruthy();
    await user.type(screen.getByPlaceholderText("Filtrar sessões"), "1999");
    expect(screen.getByText("Sessão 1999")).toBeTruthy();
    expect(rows()).toBe(1);
  });

  it("opens a session on click and trashes one without opening it", async () => {
    const user = await setup([
      session("a", NOW, null, "Limites"),
      session("b", NOW),
    ]);
    await user.click(screen.getByText("Limites"));
    expect(currentRoute()).toEqual({ name: "session", id: "a" });
    expect(screen.getByText("Limites").closest("li")!.classList).toContain(
      "active",
    );
    await user.click(screen.getByRole("button", { name: "Apagar b" }));
    expect(ipc.sessionTrash).toHaveBeenCalledWith("b");
    expect(currentRoute()).toEqual({ name: "session", id: "a" });
    expect(pendingTrash()?.session.id).toBe("b");
  });
});
