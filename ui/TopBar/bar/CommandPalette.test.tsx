import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type SearchResult } from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import { currentRoute, navigate } from "../../store";
import { CommandPalette } from "./CommandPalette";
import { BLUR_CLOSE_MS, SEARCH_DELAY_MS } from "./palette";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);

const result = (title: string): SearchResult => ({
  sessions: [{ id: title, title, goal: "" }],
  messages: [],
  ideas: [],
  passages: [],
});

function setup() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <CommandPalette />);
  const field = screen.getByRole("textbox", {
    name: "Buscar ou fazer algo",
  }) as HTMLInputElement;
  return { user, field };
}

const titles = () =>
  [...document.querySelectorAll(".palette-item .palette-title")].map(
    (e) => e.textContent,
  );

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  navigate({ name: "home" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("CommandPalette", () => {
  it("searches the trimmed text once it rests for 90 ms", async () => {
    const { user, field } = setup();
    await user.type(field, " lim", { skipAutoClose: true });
    await user.type(field, "ite ");
    expect(ipc.search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    expect(ipc.search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.search).toHaveBeenCalledTimes(1);
    expect(ipc.search).toHaveBeenCalledWith("limite");
  });

  it("uses only the answer of the latest change", async () => {
    const { user, field } = setup();
    const first = deferred<SearchResult>();
    const second = deferred<SearchResult>();
    ipc.search
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise);
    await user.type(field, "der");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    await user.type(field, "iv");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    second.resolve(result("Nova"));
    await vi.advanceTimersByTimeAsync(0);
    first.resolve(result("Velha"));
    await vi.advanceTimersByTimeAsync(0);
    expect(titles()).toContain("Nova");
    expect(titles()).not.toContain("Velha");
  });

  it("drops an older answer that comes while a newer change waits", async () => {
    const { user, field } = setup();
    const first = deferred<SearchResult>();
    ipc.search.mockReturnValueOnce(first.promise);
    await user.type(field, "der");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    await user.type(field, "iv");
    first.resolve(result("Velha"));
    await vi.advanceTimersByTimeAsync(0);
    expect(titles()).not.toContain("Velha");
    expect(screen.getByText("Procurando…")).toBeTruthy();
  });

  it("ignores a failed search and keeps searching", async () => {
    const { user, field } = setup();
    ipc.search.mockRejectedValueOnce("database is locked");
    await user.type(field, "x");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(screen.getByText("Procurando…")).toBeTruthy();
    ipc.search.mockResolvedValueOnce(result("Depois"));
    await user.type(field, "y");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(titles()).toContain("Depois");
  });

  it.each([
    ["the first matching action", "grafo", { name: "graph" }],
    ["the tutor when no action matches", "zzz", { name: "home" }],
  ])("Enter before the answer runs %s", async (_name, text, route) => {
    const { user, field } = setup();
    navigate({ name: "review" });
    ipc.search.mockReturnValue(new Promise(() => {}));
    await user.type(field, `${text}{Enter}`);
    expect(currentRoute()).toEqual(route);
    expect(field.value).toBe("");
    expect(document.activeElement).not.toBe(field);
    expect(document.querySelector(".palette-menu")).toBeNull();
  });

  it("moves with the arrows without wrapping and runs on a mouse press", async () => {
    const { user, field } = setup();
    await user.click(field);
    const active = () =>
      document.querySelector(".palette-item.on")?.textContent;
    await user.keyboard("{ArrowUp}");
    expect(active()).toContain("Novo objetivo");
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(active()).toContain("Importar PDF");
    for (let i = 0; i < 12; i++) await user.keyboard("{ArrowDown}");
    expect(active()).toContain("Leitura e fonte");
    const library = screen.getByText("Biblioteca").closest(".palette-item")!;
    // A press keeps the focus, so the late close never hides the item first.
    expect(fireEvent.mouseDown(library)).toBe(false);
    expect(currentRoute()).toEqual({ name: "library" });
  });

  it("closes 120 ms after the field loses the focus", async () => {
    const { user, field } = setup();
    await user.click(field);
    expect(document.querySelector(".palette-menu")).not.toBeNull();
    field.blur();
    await vi.advanceTimersByTimeAsync(BLUR_CLOSE_MS - 1);
    expect(document.querySelector(".palette-menu")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(document.querySelector(".palette-menu")).toBeNull();
  });

  it("draws snippets as text with marks, never as markup", async () => {
    const { user, field } = setup();
    ipc.search.mockResolvedValueOnce({
      ...result("x"),
      messages: [
        {
          id: "m1",
          session_id: "s1",
          session_title: "S",
          role: "assistant",
          snippet: "<img src=x onerror=alert(1)> \u0002raiz\u0003",
        },
      ],
    });
    await user.type(field, "raiz");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const item = document.querySelector('[data-key="mm1"]')!;
    expect(item.querySelector("img")).toBeNull();
    expect(item.querySelector("mark")?.textContent).toBe("raiz");
    expect(item.textContent).toContain("<img src=x onerror=alert(1)>");
  });

  it("redraws on a keystroke only the rows whose view it changes", async () => {
    const { user, field } = setup();
    const found: SearchResult = {
      sessions: [{ id: "s1", title: "Raiz quadrada", goal: "" }],
      messages: [
        {
          id: "m1",
          session_id: "s1",
          session_title: "Raiz quadrada",
          role: "assistant",
          snippet: "a \u0002raiz\u0003 de dois",
        },
      ],
      ideas: [],
      passages: [],
    };
    ipc.search.mockResolvedValue(found);
    await user.type(field, "raiz");
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const row = (key: string) => document.querySelector(`[data-key="${key}"]`);
    const before = ["ss1", "mm1", "ask"].map(row);
    expect(before.every((element) => element !== null)).toBe(true);
    // "raiz q": the session's title gains a mark, the tutor's line its text.
    await user.type(field, " q");
    expect(row("mm1")).toBe(before[1]);
    expect(row("ss1")).not.toBe(before[0]);
    expect(row("ask")).not.toBe(before[2]);
    expect(row("ask")?.textContent).toContain("Aprender sobre “raiz q”");
    const typed = ["ss1", "mm1", "ask"].map(row);
    // The same answer again draws nothing new.
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(["ss1", "mm1", "ask"].map(row)).toEqual(typed);
    expect(document.querySelector(".palette-item.on")).toBe(row("ss1"));
    expect(row("ss1")?.querySelectorAll("mark").length).toBe(2);
  });
});
