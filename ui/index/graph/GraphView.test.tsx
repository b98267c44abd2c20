import { cleanup, render, screen, within } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ipcCommands,
  type GraphData,
  type NodeDetail,
  type Session,
} from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import { currentRoute, formatDay, navigate } from "../../store";
import { setAppLoaded, setGraphData } from "../../store/lists/lists";
import { FOCUS_DELAY_MS, GraphView } from "./GraphView";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const NOW = new Date("2026-12-16T15:00:00-03:00").getTime();
const DAY = 86_400_000;

const node = (id: string, sessionId: string | null, statement = "") => ({
  id,
  label: `Ideia ${id}`,
  statement,
  session_id: sessionId,
  created_at: NOW,
});
const session = (id: string, subject: string | null) =>
  ({ id, title: `Sessão ${id}`, subject }) as Session;

const GRAPH: GraphData = {
  nodes: [node("a", "s1", "A **primeira**."), node("b", "s2"), node("c", "s2")],
  edges: [
    { src: "a", dst: "b" },
    { src: "b", dst: "gone" },
  ],
};

function detailOf(id: string, recall = 1): NodeDetail {
  return {
    card: {
      node: GRAPH.nodes.find((n) => n.id === id)!,
      due: NOW + 3 * DAY,
      last_review: NOW,
      reps: 0,
      lapses: 0,
      recall,
      intervals: [1, 2, 3, 4],
      premises: [],
    },
    sessions: [
      { id: "s2", title: "Sessão s2", goal: "" },
      { id: "s1", title: "Sessão s1", goal: "" },
    ],
    origin: ["s1", "m1"],
  };
}

function setup(graph: GraphData = GRAPH) {
  ipc.graphGet.mockResolvedValue(graph);
  ipc.sessionsList.mockResolvedValue([
    session("s1", "Física"),
    session("s2", "Álgebra"),
    session("s3", null),
  ]);
  ipc.graphRecall.mockResolvedValue([["a", 0.95]]);
  ipc.nodeDetail.mockImplementation((id) => Promise.resolve(detailOf(id)));
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <GraphView />);
  return user;
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.clearAllMocks();
  navigate({ name: "graph" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const card = () => document.querySelector(".graph-card") as HTMLElement;

/** Lets the loop settle the layout, as the frames would on screen. */
async function settle() {
  await vi.advanceTimersByTimeAsync(300 * 17);
}

describe("the graph screen", () => {
  it("counts ideas and links (dangling ones too) and offers the subjects in order", async () => {
    setup();
    expect(await screen.findByText("3 ideias · 2 ligações")).toBeTruthy();
    const select = screen.getByLabelText("Matéria") as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ["", "Todas as matérias"],
      ["Álgebra", "Álgebra"],
      ["Física", "Física"],
    ]);
    const legend = screen.getByRole("group", { name: "Legenda" });
    expect(legend.textContent).toBe("FirmeEnfraquecendoPrecisa revisar");
    expect(screen.getByPlaceholderText("Destacar no grafo")).toBeTruthy();
    expect(screen.queryByText("Ainda vazio")).toBeNull();
    expect(ipc.nodeDetail).not.toHaveBeenCalled();
  });

  it("stops the layout's frames once nothing moves, long before it has cooled", async () => {
    setup({ nodes: [node("still", null)], edges: [] });
    await screen.findByText("1 ideias · 0 ligações");
    const canvas = document.querySelector("canvas")!;
    // Cooling alone would take 259 frames, over 4 s of them.
    await vi.advanceTimersByTimeAsync(20 * 17);
    expect(canvas.getAttribute("aria-busy")).toBe("false");
  });

  it("takes the graph the store has loaded rather than fetching it again", async () => {
    setGraphData({ nodes: [node("x", null), node("y", null)], edges: [] });
    setAppLoaded(true);
    try {
      setup();
      expect(await screen.findByText("2 ideias · 0 ligações")).toBeTruthy();
      expect(ipc.graphGet).not.toHaveBeenCalled();
    } finally {
      setAppLoaded(false);
    }
  });

  it("shows the empty state without legend or subject choice when there is nothing", async () => {
    setup({ nodes: [], edges: [] });
    expect(await screen.findByText("Ainda vazio")).toBeTruthy();
    expect(
      screen.getByText(
        "Cada coisa que você aprende numa sessão vira uma proposição aqui, ligada às suas premissas.",
      ),
    ).toBeTruthy();
    expect(screen.getByText("0 ideias · 0 ligações")).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Legenda" })).toBeNull();
  });

  it("shows the back end's error when the graph cannot be read", async () => {
    setup();
    ipc.graphGet.mockRejectedValue(new Error("database lock poisoned"));
    cleanup();
    render(() => <GraphView />);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "database lock poisoned",
    );
  });
});

describe("the idea card", () => {
  it("opens on a route focus after the delay, with its texts and neighbours", async () => {
    navigate({ name: "graph", focus: "b" });
    setup();
    await screen.findByText("3 ideias · 2 ligações");
    await vi.advanceTimersByTimeAsync(FOCUS_DELAY_MS - 10);
    expect(card()).toBeNull();
    await vi.advanceTimersByTimeAsync(10);
    expect(card()).toBeTruthy();
    expect(ipc.nodeDetail).toHaveBeenCalledWith("b");
    const c = within(card());
    expect(c.getByRole("heading", { name: "Ideia b" })).toBeTruthy();
    expect(
      await c.findByText(
        `Firme · 100% de chance de lembrar · próxima revisão em ${formatDay(NOW + 3 * DAY)}`,
      ),
    ).toBeTruthy();
    expect(c.getByText("Vem de")).toBeTruthy();
    expect(c.getByRole("button", { name: "Ideia a" })).toBeTruthy();
    // Its only conclusion is a missing node: no "Leva a".
    expect(c.queryByText("Leva a")).toBeNull();
    expect(card().querySelector(".graph-card-sessions")!.textContent).toBe(
      "Aprendida em Sessão s2, Sessão s1",
    );
  });

  it("ignores a route focus on an id the graph does not hold", async () => {
    navigate({ name: "graph", focus: "nowhere" });
    setup();
    await screen.findByText("3 ideias · 2 ligações");
    await vi.advanceTimersByTimeAsync(FOCUS_DELAY_MS * 2);
    expect(card()).toBeNull();
    expect(ipc.nodeDetail).not.toHaveBeenCalled();
  });

  it("moves between neighbours, and its buttons go to review and to the session", async () => {
    navigate({ name: "graph", focus: "a" });
    const user = setup();
    await vi.advanceTimersByTimeAsync(FOCUS_DELAY_MS);
    const c = () => within(card());
    expect(c().getByRole("heading", { name: "Ideia a" })).toBeTruthy();
    expect(card().querySelector(".md")?.textContent).toContain("primeira");
    await user.click(c().getByRole("button", { name: "Ideia b" }));
    expect(c().getByRole("heading", { name: "Ideia b" })).toBeTruthy();
    await user.click(await c().findByRole("button", { name: "Revisar agora" }));
    expect(currentRoute()).toEqual({ name: "review", node: "b" });

    navigate({ name: "graph" });
    await user.click(c().getByRole("button", { name: "Ver a explicação" }));
    expect(currentRoute()).toEqual({ name: "session", id: "s1", focus: "m1" });
    navigate({ name: "graph" });
    await user.click(c().getByRole("button", { name: "Sessão s2" }));
    expect(currentRoute()).toEqual({ name: "session", id: "s2" });

    await user.click(c().getByRole("button", { name: "Fechar" }));
    expect(card()).toBeNull();
  });

  it("keeps only the detail of the idea now selected", async () => {
    const slow = deferred<NodeDetail>();
    navigate({ name: "graph", focus: "a" });
    const user = setup();
    ipc.nodeDetail.mockImplementationOnce(() => slow.promise);
    await vi.advanceTimersByTimeAsync(FOCUS_DELAY_MS);
    ipc.nodeDetail.mockImplementationOnce(() =>
      Promise.resolve(detailOf("b", 0.5)),
    );
    await user.click(within(card()).getByRole("button", { name: "Ideia b" }));
    slow.resolve(detailOf("a", 0.95));
    expect(
      await within(card()).findByText(/^Precisa revisar · 50%/),
    ).toBeTruthy();
    await vi.advanceTimersByTimeAsync(0);
    expect(within(card()).queryByText(/95%/)).toBeNull();
  });

  it("selects on a click at the idea, and not after a drag of more than 3 px", async () => {
    setup({ nodes: [node("solo", "s1")], edges: [] });
    await screen.findByText("1 ideias · 0 ligações");
    await settle();
    const canvas = document.querySelector("canvas")!;
    // The area has no size here, so the canvas centre is the page's origin.
    const press = (type: string, x: number, y: number) =>
      canvas.dispatchEvent(
        new PointerEvent(type, {
          clientX: x,
          clientY: y,
          button: 0,
          pointerId: 1,
          bubbles: true,
        }),
      );
    press("pointerdown", 0, 0);
    press("pointermove", 2, 2);
    press("pointerup", 2, 2);
    await vi.advanceTimersByTimeAsync(0);
    expect(card()).toBeNull();

    press("pointerdown", 1, 0);
    press("pointermove", 3, 1);
    press("pointerup", 3, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(
      within(card()).getByRole("heading", { name: "Ideia solo" }),
    ).toBeTruthy();

    // A press on empty canvas that does not move clears the selection.
    press("pointerdown", 200, 200);
    press("pointerup", 200, 200);
    await vi.advanceTimersByTimeAsync(0);
    expect(card()).toBeNull();
  });

  it("shows the pointer over an idea and keeps the wheel from scrolling the page", async () => {
    setup({ nodes: [node("solo", "s1")], edges: [] });
    await screen.findByText("1 ideias · 0 ligações");
    await settle();
    const canvas = document.querySelector("canvas")!;
    const move = (x: number, y: number) =>
      canvas.dispatchEvent(
        new PointerEvent("pointermove", {
          clientX: x,
          clientY: y,
          bubbles: true,
        }),
      );
    move(1, 1);
    expect(canvas.style.cursor).toBe("pointer");
    move(100, 100);
    expect(canvas.style.cursor).toBe("grab");
    const wheel = new WheelEvent("wheel", { deltaY: 120, cancelable: true });
    canvas.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
  });
});
