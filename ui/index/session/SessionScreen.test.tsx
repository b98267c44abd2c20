// @vitest-environment jsdom
import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ipcCommands,
  type DocumentRecord,
  type MessageRecord,
  type Session,
  type SessionDetail,
  type StoredMessage,
} from "../../ipc";
import { fakeOf } from "../../ipc/fake";
import {
  currentRoute,
  inkOpen,
  navigate,
  setInkOpen,
  settingsTab,
} from "../../store";
import { renderMarkdown } from "../../markdown/render";
import { setSessionList } from "../../store/lists/lists";
import type { TurnDriver } from "./driver";
import { resumeDue, ResumeCard } from "./ResumeCard";
import { SessionScreen, settingsTabFor, TAIL_MESSAGES } from "./SessionScreen";
import { createSessionState, type SessionState } from "./state";
import { SubjectMenu } from "./SubjectMenu";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);
// Counted, to see when the messages' Markdown is rendered.
vi.mock("../../markdown/render", async (orig) => {
  const real = await orig<typeof import("../../markdown/render")>();
  return { ...real, renderMarkdown: vi.fn(real.renderMarkdown) };
});

// The screen's side of its contract with the turn driver: what it calls, on the state it hands.
const driven: { state?: SessionState; driver?: TurnDriver } = {};
vi.mock("./driver", () => ({
  createTurnDriver: (state: SessionState) => {
    driven.state = state;
    driven.driver = {
      runTurn: vi.fn(() => Promise.resolve()),
      sendAnswer: vi.fn(() => Promise.resolve()),
      askAboutPage: vi.fn(() => Promise.resolve()),
    };
    return driven.driver;
  },
}));

const ipc = fakeOf(ipcCommands);
const NOW = new Date("2026-12-16T15:00:00-03:00").getTime();
const HOUR = 3_600_000;

const session = (overrides: Partial<Session> = {}): Session => ({
  id: "s1",
  title: "Frações",
  goal: "frações",
  mode: "teach",
  phase: "teach",
  plan: null,
  created_at: NOW - 10 * HOUR,
  updated_at: NOW,
  message_count: 0,
  doc_id: null,
  subject: null,
  ...overrides,
});

let clock = 0;
const message = (
  role: MessageRecord["role"],
  body: MessageRecord["body"],
  at = NOW - HOUR,
): MessageRecord => ({
  id: `m${++clock}`,
  session_id: "s1",
  role,
  body,
  created_at: at,
});
const question =
  '```zw-question\n{"kind":"choice","prompt":"Qual?","options":["a","b"],"answer":0}\n```';

function open(detail: SessionDetail, focus?: string) {
  ipc.sessionGet.mockResolvedValue(detail);
  return render(() => <SessionScreen id="s1" focus={focus} />);
}

const settle = () => vi.advanceTimersByTimeAsync(50);

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  // jsdom has neither; the webview has both.
  vi.stubGlobal("CSS", {
    escape: (id: string) => id.replace(/["\\]/g, "\\$&"),
  });
  Element.prototype.scrollIntoView ??= function () {};
  vi.clearAllMocks();
  clock = 0;
  driven.state = undefined;
  setSessionList([]);
  navigate({ name: "home" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("loading", () => {
  it.each([
    {
      name: "the learner's last word starts a turn",
      messages: () => [message("user", { text: "Oi" })],
      runs: 1,
    },
    {
      name: "the tutor's last word does not",
      messages: () => [
        message("user", { text: "Oi" }),
        message("assistant", { text: "Olá" }),
      ],
      runs: 0,
    },
    {
      name: "a hidden page read last starts one",
      messages: () => [
        message("assistant", { text: question }),
        message("user", { text: "[p. 2]", hidden: true }),
      ],
      runs: 1,
    },
  ])("$name", async ({ messages, runs }) => {
    open({ session: session(), messages: messages() });
    await settle();
    expect(driven.driver!.runTurn).toHaveBeenCalledTimes(runs);
  });

  it("leaves no option pending after a hidden last message", async () => {
    const { container } = open({
      session: session(),
      messages: [
        message("assistant", { text: question }),
        message("user", { text: "[p. 2]", hidden: true }),
      ],
    });
    await settle();
    expect(container.querySelectorAll(".msg")).toHaveLength(1);
    const options = [
      ...container.querySelectorAll(".q-option"),
    ] as HTMLButtonElement[];
    expect(options.map((o) => o.disabled)).toEqual([true, true]);
    expect(container.querySelector(".question.pending")).toBeNull();
  });

  it("makes the last tutor question pending", async () => {
    const { container } = open({
      session: session(),
      messages: [message("assistant", { text: question })],
    });
    await settle();
    expect(container.querySelector(".question.pending")).not.toBeNull();
    expect(
      (container.querySelector("textarea.answer-field") as HTMLTextAreaElement)
        .placeholder,
    ).toBe("Escolha uma opção acima (comentário opcional)");
  });

  it("shows Material removido when the document is gone", async () => {
    ipc.docGet.mockResolvedValue(null);
    const { container } = open({
      session: session({ doc_id: "d1" }),
      messages: [message("assistant", { text: "Veja a p. 3" })],
    });
    await settle();
    const pill = screen.getByText("Material removido").closest(".pill")!;
    expect(pill.getAttribute("title")).toBe(
      "O PDF desta sessão foi apagado da biblioteca",
    );
    // Page references are buttons, and a click on one opens nothing.
    const cite = container.querySelector("button.cite") as HTMLButtonElement;
    expect(cite.dataset.page).toBe("3");
    cite.click();
    expect(driven.state!.viewerPage()).toBeNull();
  });

  it("opens the viewer at a cited page when the document is there", async () => {
    ipc.docGet.mockResolvedValue({
      id: "d1",
      title: "Apostila",
    } as DocumentRecord);
    const { container } = open({
      session: session({ doc_id: "d1" }),
      messages: [message("assistant", { text: "Veja a p. 3" })],
    });
    await settle();
    expect(screen.getByTitle("Abrir Apostila")).toBeTruthy();
    (container.querySelector("button.cite") as HTMLButtonElement).click();
    expect(driven.state!.viewerPage()).toBe(3);
  });

  // A failed doc_get used to stop the load: no messages, and a tutor answering blind.
  it("keeps the messages and the auto-turn when doc_get fails", async () => {
    ipc.docGet.mockRejectedValue(new Error("database is locked"));
    const { container } = open({
      session: session({ doc_id: "d1" }),
      messages: [
        message("assistant", { text: "Olá" }),
        message("user", { text: "Oi" }),
      ],
    });
    await settle();
    expect(container.querySelectorAll(".msg")).toHaveLength(2);
    expect(driven.driver!.runTurn).toHaveBeenCalledTimes(1);
    expect(
      screen.getByText("database is locked").closest(".pill")!.className,
    ).toContain("error");
    expect(screen.queryByText("Material removido")).toBeNull();
  });

  // One body that did not parse threw in the shown list: no message was drawn, nor exported.
  it("leaves out damaged messages, shows and exports the rest", async () => {
    const damaged = (body: unknown): StoredMessage =>
      ({ ...message("user", { text: "" }), body }) as StoredMessage;
    ipc.exportSave.mockResolvedValue("/tmp/Downloads/Frações.md");
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const { container } = open({
      session: session(),
      messages: [
        message("user", { text: "Oi" }),
        damaged(null),
        message("assistant", { text: "Olá **você**" }),
        damaged(7),
      ],
    });
    await settle();
    expect(
      [...container.querySelectorAll(".msg")].map((m) => m.textContent),
    ).toEqual(["Oi", "Olá você\n"]);
    expect(driven.driver!.runTurn).not.toHaveBeenCalled();
    await user.click(screen.getByTitle("Exportar a sessão"));
    await user.click(screen.getByText("Markdown"));
    await settle();
    const [, content] = ipc.exportSave.mock.calls[0]!;
    expect(content).toContain(
      "**Você:**\n\nOi\n\n**Tutor:**\n\nOlá **você**\n",
    );
  });

  // The request past the limit showed "Leu a página 1" for a read that never happened.
  it("shows no read chip for a page request that no read answered", async () => {
    const asks = (text: string) =>
      message("assistant", {
        text: `${text}\n\n\`\`\`zw-read\n{"pages":[1]}\n\`\`\``,
      });
    const read = () =>
      message("user", {
        text: "[source] …",
        hidden: true,
        source: { pages: [1] },
      });
    const { container } = open({
      session: session({ doc_id: "d1" }),
      messages: [
        message("user", { text: "Oi" }),
        ...[1, 2, 3, 4].flatMap((n) => [asks(`pedido ${n}`), read()]),
        asks("pedido 5"),
      ],
    });
    await settle();
    const tutor = [...container.querySelectorAll(".msg.assistant")];
    expect(
      tutor.map((m) => m.querySelector(".chip")?.textContent ?? null),
    ).toEqual([...Array(4).fill(" Leu a página 1"), null]);
    expect(tutor[4]!.textContent).toBe("pedido 5\n");
  });

  it("shows the breadcrumb … and sends nothing for an unknown session", async () => {
    ipc.sessionGet.mockRejectedValue(new Error("unknown session"));
    render(() => <SessionScreen id="zz" />);
    await settle();
    expect(screen.getByText("…")).toBeTruthy();
    expect(driven.driver!.runTurn).not.toHaveBeenCalled();
  });

  it("cancels the running turn when the screen goes away", async () => {
    const { unmount } = open({ session: session(), messages: [] });
    await settle();
    const cancel = vi.fn();
    driven.state!.setRunningTurn({ cancel });
    unmount();
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});

describe("focus", () => {
  it("centres and highlights the searched message for 2 s and stops following", async () => {
    const target = message("user", { text: "achei" });
    const { container } = open(
      {
        session: session(),
        messages: [message("assistant", { text: "a" }), target],
      },
      target.id,
    );
    await settle();
    const element = container.querySelector(`[data-msg="${target.id}"]`)!;
    expect(element.classList.contains("found")).toBe(true);
    expect(driven.state!.following()).toBe(false);
    await vi.advanceTimersByTimeAsync(1900);
    expect(element.classList.contains("found")).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(element.classList.contains("found")).toBe(false);
  });

  it("does nothing for an id no shown message carries", async () => {
    const { container } = open(
      { session: session(), messages: [message("user", { text: "a" })] },
      "nope",
    );
    await settle();
    expect(container.querySelector(".found")).toBeNull();
    expect(driven.state!.following()).toBe(true);
  });
});

describe("a long conversation", () => {
  const long = (count: number, word = "mensagem") =>
    Array.from({ length: count }, (_, i) =>
      message(i % 2 ? "assistant" : "user", { text: `${word} ${i}` }),
    );
  const drawn = (container: HTMLElement) =>
    [...container.querySelectorAll<HTMLElement>("[data-msg]")].map(
      (element) => element.dataset.msg,
    );
  // jsdom lays nothing out: the conversation's box as the webview would measure it.
  const place = (scroller: HTMLElement, top: number, height: number) => {
    Object.defineProperty(scroller, "clientHeight", { value: 600 });
    Object.defineProperty(scroller, "scrollHeight", {
      configurable: true,
      value: height,
    });
    scroller.scrollTop = top;
  };

  it("follows its end while it moves by itself, and leaves it when the reader scrolls up", async () => {
    const { container } = open({ session: session(), messages: long(4) });
    await settle();
    const scroller = container.querySelector<HTMLElement>(".conversation")!;
    const scrolled = ([top, height, wheel]: [number, number, boolean]) => {
      if (wheel)
        scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: -90 }));
      place(scroller, top, height);
      scroller.dispatchEvent(new Event("scroll"));
      return driven.state!.following();
    };
    const steps: [number, number, boolean][] = [
      [4400, 5000, false], // at the end
      [4900, 6400, false], // a slice drew 900 px more before the scroll's event
      [3000, 6400, false], // the stream's view gone, the stored one drawing
      [4000, 6400, true], // the reader's wheel up
      [5800, 6400, true], // and down to the end
    ];
    expect(steps.map(scrolled)).toEqual([true, true, true, false, true]);
  });

  it("opens on its last messages, and earlier runs join in order as the reader nears the top", async () => {
    const messages = long(100);
    const ids = messages.map((m) => m.id);
    const { container } = open({ session: session(), messages });
    await settle();
    expect(drawn(container)).toEqual(ids.slice(100 - TAIL_MESSAGES));
    const scroller = container.querySelector<HTMLElement>(".conversation")!;
    place(scroller, 5000, 9000);
    scroller.dispatchEvent(new Event("scroll"));
    expect(drawn(container)).toEqual(ids.slice(100 - TAIL_MESSAGES));
    place(scroller, 300, 9000);
    scroller.dispatchEvent(new Event("scroll"));
    expect(drawn(container)).toEqual(ids.slice(100 - 2 * TAIL_MESSAGES));
    for (let i = 0; i < 3; i++) {
      place(scroller, 0, 9000);
      scroller.dispatchEvent(new Event("scroll"));
    }
    expect(drawn(container)).toEqual(ids);
  });

  it("keeps the drawn run when a turn adds messages at the end", async () => {
    const messages = long(60);
    const { container } = open({ session: session(), messages });
    await settle();
    const added = message("user", { text: "mais uma" });
    driven.state!.setMessages([...messages, added]);
    expect(drawn(container)).toEqual(
      [...messages.slice(60 - TAIL_MESSAGES), added].map((m) => m.id),
    );
  });

  // A layout of messages 100 px high in a 600 px view, as the webview would measure it, with
  // the scroll position clamped as the webview clamps it.
  const ROW_PX = 100;
  const openLaidOut = async (count: number, word?: string) => {
    const messages = long(count, word);
    const { container } = open({ session: session(), messages });
    await settle();
    const scroller = container.querySelector<HTMLElement>(".conversation")!;
    const rows = () => [
      ...scroller.querySelectorAll<HTMLElement>(".thread > [data-msg]"),
    ];
    let top = 0;
    // The room kept for messages let go above the run.
    const gap = () =>
      parseFloat(
        scroller.querySelector<HTMLElement>(".thread")!.style.paddingTop || "0",
      );
    const height = () => gap() + rows().length * ROW_PX;
    Object.defineProperty(scroller, "clientHeight", { value: 600 });
    Object.defineProperty(scroller, "scrollHeight", { get: height });
    Object.defineProperty(scroller, "scrollTop", {
      get: () => top,
      set: (value: number) => {
        top = Math.max(0, Math.min(value, height() - 600));
      },
    });
    scroller.getBoundingClientRect = () => new DOMRect(0, 0, 800, 600);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
      function (this: HTMLElement) {
        const at = rows().indexOf(this);
        return new DOMRect(
          0,
          gap() + at * ROW_PX - top,
          800,
          at < 0 ? 0 : ROW_PX,
        );
      },
    );
    // At the end, as the load's scroll leaves it.
    scroller.scrollTop = Infinity;
    scroller.dispatchEvent(new Event("scroll"));
    const reader = (delta: number) => {
      scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: delta }));
      scroller.scrollTop += delta;
      scroller.dispatchEvent(new Event("scroll"));
    };
    return { container, ids: messages.map((m) => m.id), scroller, reader, gap };
  };
  afterEach(() => vi.restoreAllMocks());

  // Scrolls through 400 messages in 300 px steps, each drawn run laid out: 4 s on a quiet
  // core, over 30 s on two loaded ones.
  it("keeps a bounded run while the reader scrolls up to the first message and back, and the view never jumps", async () => {
    const { container, ids, scroller, reader, gap } = await openLaidOut(400);
    expect(drawn(container)).toEqual(ids.slice(400 - TAIL_MESSAGES));
    // Where the view's top lies in the whole conversation, in px.
    const place = () =>
      ids.indexOf(drawn(container)[0]!) * ROW_PX + scroller.scrollTop - gap();
    let most = 0;
    const wheel = (delta: number) => {
      const wanted = place() + delta;
      reader(delta);
      const run = drawn(container);
      most = Math.max(most, run.length);
      const first = ids.indexOf(run[0]!);
      // In order and without a hole.
      expect(run).toEqual(ids.slice(first, first + run.length));
      expect(place()).toBe(wanted);
    };
    while (place() > 0) wheel(-Math.min(300, place()));
    expect(drawn(container)[0]).toBe(ids[0]);
    expect(driven.state!.following()).toBe(false);
    expect(most).toBeLessThanOrEqual(100);
    const end = 400 * ROW_PX - 600;
    while (place() < end) wheel(Math.min(300, end - place()));
    expect(drawn(container).at(-1)).toBe(ids.at(-1));
    expect(driven.state!.following()).toBe(true);
    expect(most).toBeLessThanOrEqual(100);
  }, 180_000);

  it("renders the run above ahead as the reader nears it, so that it joins with nothing to render", async () => {
    // Texts no other case drew: the rendered Markdown is kept from view to view.
    const { container, ids, scroller, reader } = await openLaidOut(
      200,
      "trecho",
    );
    const rendered = () => vi.mocked(renderMarkdown).mock.calls.length;
    // Just opened: only the tail is rendered, the run above waits for the reader.
    const opened = rendered();
    await vi.advanceTimersByTimeAsync(1000);
    expect(rendered()).toBe(opened);
    // Three screens from the run's top, the 20 replies among the 40 messages above it.
    reader(-1600);
    expect(scroller.scrollTop).toBe(1800);
    await vi.advanceTimersByTimeAsync(1000);
    expect(rendered()).toBe(opened + 20);
    reader(-1500);
    expect(drawn(container)).toEqual(ids.slice(200 - 2 * TAIL_MESSAGES));
    expect(rendered()).toBe(opened + 20);
  });

  it("brings the tail back, with the streaming reply, when the learner answers from far up", async () => {
    const { container, ids, reader } = await openLaidOut(400);
    for (let i = 0; i < 40; i++) reader(-300);
    expect(drawn(container)).not.toContain(ids.at(-1));
    const streaming = () =>
      container.querySelector(".thread > .msg.assistant:not([data-msg])");
    driven.state!.setStreamingText("Pensando em");
    expect(streaming()).toBeNull();
    driven.state!.setFollowing(true);
    expect(drawn(container)).toEqual(ids.slice(400 - TAIL_MESSAGES));
    expect(streaming()).not.toBeNull();
  });

  it("draws a searched message of a very long conversation with the messages around it", async () => {
    const messages = long(2000);
    const { container } = open(
      { session: session(), messages },
      messages[500]!.id,
    );
    await settle();
    const element = container.querySelector(
      `[data-msg="${messages[500]!.id}"]`,
    );
    expect(element?.classList.contains("found")).toBe(true);
    expect(drawn(container)).toEqual(messages.slice(480, 680).map((m) => m.id));
    expect(driven.state!.following()).toBe(false);
  });

  it("draws a searched message far before the tail", async () => {
    const messages = long(200);
    const { container } = open(
      { session: session(), messages },
      messages[3]!.id,
    );
    await settle();
    const element = container.querySelector(`[data-msg="${messages[3]!.id}"]`);
    expect(element?.classList.contains("found")).toBe(true);
    expect(drawn(container)).toEqual(messages.map((m) => m.id));
  });
});

describe("a turn's end", () => {
  const asks = (text: string) =>
    `${text}\n\n\`\`\`zw-read\n{"pages":[1]}\n\`\`\``;
  const read = () =>
    message("user", {
      text: "[source] …",
      hidden: true,
      source: { pages: [1] },
    });
  const formulas = Array.from(
    { length: 12 },
    (_, i) => `Parágrafo ${i}: a derivada de $x^${i + 2}$ é **${i + 2}x**.`,
  ).join("\n\n");
  // The thread as the reader sees it. A view that streamed keeps letting its paragraphs out of
  // sight go unlaid, which a view drawn at once needs not: the class says no more.
  const thread = (container: HTMLElement) =>
    container
      .querySelector(".thread")!
      .innerHTML.replaceAll(' class="md md-long"', ' class="md"');
  const streamRow = (container: HTMLElement) =>
    container.querySelector<HTMLElement>(
      ".thread > .msg.assistant:not([data-msg])",
    );

  // The stored reply was drawn by a view of its own, the stream's elements moved into it: the
  // webview laid the whole reply out again, 400 ms of one frame for a long one with formulas.
  it.each([
    {
      name: "a reply with formulas and a question, which becomes pending",
      before: [] as MessageRecord[],
      replies: [`${formulas}\n\n${question}`],
    },
    {
      name: "a page request, its read and the answer after it",
      before: [] as MessageRecord[],
      replies: [
        asks("Vou ler a página."),
        "Na página 1 diz que $f'(x)$ é a taxa.",
      ],
    },
    {
      name: "a page request past the limit, which shows no read",
      before: [1, 2, 3, 4].flatMap((n) => [
        message("assistant", { text: asks(`pedido ${n}`) }),
        read(),
      ]),
      replies: [asks("pedido 5")],
    },
  ])(
    "the stored reply goes on in its stream's elements: $name",
    async ({ before, replies }) => {
      const { container } = open({
        session: session(),
        messages: [message("user", { text: "Oi" }), ...before],
      });
      await settle();
      const state = driven.state!;
      const kept: { row: HTMLElement; elements: Element[]; id: string }[] = [];
      for (const [turn, text] of replies.entries()) {
        for (let at = 30; at < text.length; at += 30) {
          state.setStreamingText(text.slice(0, at));
          await vi.advanceTimersByTimeAsync(16);
        }
        state.setStreamingText(text);
        await vi.advanceTimersByTimeAsync(1000);
        const row = streamRow(container)!;
        const elements = [...row.querySelectorAll("*")];
        const removed: Node[] = [];
        const watch = new MutationObserver((records) =>
          records.forEach((r) => removed.push(...r.removedNodes)),
        );
        watch.observe(row, { childList: true, subtree: true });
        // What the driver does as the turn ends: the reply takes the stream's row, then comes
        // a page read when the reply asked for one, and the stream ends.
        const reply = message("assistant", { text });
        state.takeStreamRow(reply);
        const followUp = turn < replies.length - 1 ? [read()] : [];
        state.setMessages((list) => [...list, reply, ...followUp]);
        state.setStreamingText(null);
        await vi.advanceTimersByTimeAsync(1000);
        await Promise.resolve();
        watch.disconnect();
        expect(removed).toEqual([]);
        expect(container.querySelector(`[data-msg="${reply.id}"]`)).toBe(row);
        expect(row.querySelectorAll("*")).toHaveLength(elements.length);
        expect(elements.every((element) => row.contains(element))).toBe(true);
        kept.push({ row, elements, id: reply.id });
      }
      // An earlier reply of the turn stays as it was while the next one streamed and ended.
      for (const { row, elements, id } of kept) {
        expect(container.querySelector(`[data-msg="${id}"]`)).toBe(row);
        expect(elements.every((element) => row.contains(element))).toBe(true);
      }
      const afterTurn = thread(container);
      const messages = state.messages();
      cleanup();
      const reopened = open({ session: session(), messages });
      await vi.advanceTimersByTimeAsync(1000);
      expect(thread(reopened.container)).toBe(afterTurn);
    },
  );
});

describe("composer", () => {
  it.each([
    {
      name: "blank answer",
      answer: "  ",
      option: null,
      ink: false,
      strokes: 0,
      busy: false,
      can: false,
    },
    {
      name: "typed answer",
      answer: "x",
      option: null,
      ink: false,
      strokes: 0,
      busy: false,
      can: true,
    },
    {
      name: "chosen option",
      answer: "",
      option: 0,
      ink: false,
      strokes: 0,
      busy: false,
      can: true,
    },
    {
      name: "ink mode on an empty pad",
      answer: "",
      option: null,
      ink: true,
      strokes: 0,
      busy: false,
      can: false,
    },
    {
      name: "ink off with strokes",
      answer: "",
      option: null,
      ink: false,
      strokes: 2,
      busy: false,
      can: false,
    },
    {
      name: "ink on with strokes",
      answer: "",
      option: null,
      ink: true,
      strokes: 1,
      busy: false,
      can: true,
    },
    {
      name: "busy",
      answer: "x",
      option: 0,
      ink: true,
      strokes: 1,
      busy: true,
      can: false,
    },
  ])("can send: $name", ({ answer, option, ink, strokes, busy, can }) => {
    createRoot((dispose) => {
      const state = createSessionState();
      state.setAnswer(answer);
      state.setChosenOption(option);
      state.setInkMode(ink);
      state.setStrokeCount(strokes);
      if (busy) state.setTurnStatus("Pensando…");
      expect(state.canSend()).toBe(can);
      dispose();
    });
  });

  it("sends on Enter and breaks the line on Shift+Enter", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const { container } = open({
      session: session(),
      messages: [message("assistant", { text: "Olá" })],
    });
    await settle();
    const field = container.querySelector(
      "textarea.answer-field",
    ) as HTMLTextAreaElement;
    const send = screen.getByTitle(
      "Enviar (Enter; Shift+Enter quebra a linha)",
    ) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    await user.type(field, "um{Shift>}{Enter}{/Shift}dois");
    expect(field.value).toBe("um\ndois");
    expect(send.disabled).toBe(false);
    expect(driven.driver!.sendAnswer).not.toHaveBeenCalled();
    await user.type(field, "{Enter}");
    expect(driven.driver!.sendAnswer).toHaveBeenCalledTimes(1);
  });

  it("shows the stop button and the status while a turn runs", async () => {
    open({ session: session(), messages: [] });
    await settle();
    driven.state!.setStreamingText("");
    await settle();
    expect(screen.getByText("Escrevendo…")).toBeTruthy();
    const cancel = vi.fn();
    driven.state!.setRunningTurn({ cancel });
    screen.getByTitle("Parar").click();
    expect(cancel).toHaveBeenCalled();
    expect(
      screen.queryByTitle("Enviar (Enter; Shift+Enter quebra a linha)"),
    ).toBeNull();
  });
});

describe("reactions", () => {
  it("flashes love for 4.2 s when the phase becomes done, not when a done session opens", async () => {
    open({ session: session({ phase: "done" }), messages: [] });
    await settle();
    expect(driven.state!.moodOverride()).toBeNull();
    cleanup();
    open({ session: session(), messages: [] });
    await settle();
    driven.state!.setSession((s) => (s ? { ...s, phase: "done" } : s));
    expect(driven.state!.moodOverride()).toBe("love");
    await vi.advanceTimersByTimeAsync(4100);
    expect(driven.state!.moodOverride()).toBe("love");
    await vi.advanceTimersByTimeAsync(200);
    expect(driven.state!.moodOverride()).toBeNull();
  });

  it("resets the pick for a new question, and an ink question brings the pad", async () => {
    setInkOpen(false);
    open({
      session: session(),
      messages: [message("assistant", { text: question })],
    });
    await settle();
    const state = driven.state!;
    state.setChosenOption(1);
    state.reportStrokeCount(2);
    // Strokes alone attach nothing unless the question asks for a drawing.
    expect(state.inkMode()).toBe(false);
    const ink = '```zw-question\n{"kind":"ink","prompt":"Desenhe"}\n```';
    state.setMessages((list) => [
      ...list,
      message("user", { text: "x" }),
      message("assistant", { text: ink }),
    ]);
    expect(state.chosenOption()).toBeNull();
    expect(state.inkMode()).toBe(true);
    expect(inkOpen()).toBe(true);
    state.setInkMode(false);
    state.reportStrokeCount(3);
    expect(state.inkMode()).toBe(true);
  });
});

describe("turn errors", () => {
  it.each([
    ["Entre na sua Conta em Configurações", "account"],
    ["Escolha um modelo em Configurações", "models"],
    ["Sem rede", "models"],
  ])("%s opens the tab %s", (text, tab) => {
    expect(settingsTabFor(text)).toBe(tab);
  });

  it("offers the settings only for a text naming them, and always a retry", async () => {
    open({ session: session(), messages: [] });
    await settle();
    driven.state!.setTurnError("A rede caiu");
    await settle();
    expect(screen.queryByText("Abrir Configurações")).toBeNull();
    screen.getByText("Tentar de novo").click();
    expect(driven.driver!.runTurn).toHaveBeenCalledTimes(1);
    driven.state!.setTurnError("Entre na sua conta em Configurações");
    await settle();
    screen.getByText("Abrir Configurações").click();
    expect(currentRoute()).toEqual({ name: "settings" });
    expect(settingsTab()).toBe("account");
  });
});

describe("ResumeCard", () => {
  const shown = (count: number, lastAgo: number) =>
    Array.from({ length: count }, (_, i) =>
      message(
        i % 2 ? "assistant" : "user",
        { text: "x" },
        NOW - lastAgo - (count - 1 - i),
      ),
    );

  it.each([
    {
      name: "2 h 1 min after, 3 messages",
      count: 3,
      ago: 121 * 60_000,
      phase: "teach",
      due: true,
    },
    {
      name: "1 h 59 min after",
      count: 3,
      ago: 119 * 60_000,
      phase: "teach",
      due: false,
    },
    { name: "2 messages", count: 2, ago: 3 * HOUR, phase: "teach", due: false },
    { name: "phase done", count: 3, ago: 3 * HOUR, phase: "done", due: false },
  ] as const)("$name", ({ count, ago, phase, due }) => {
    expect(resumeDue(session({ phase }), shown(count, ago), NOW)).toBe(due);
  });

  it("lists the current step and the last three done, then Continuar dismisses it", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const nodes = [
      { id: "k", label: "Sabido", status: "known", deps: [] },
      ...[1, 2, 3, 4, 5].map((n) => ({
        id: `d${n}`,
        label: `D${n}`,
        status: "done",
        deps: [],
      })),
      { id: "c", label: "Agora isto", status: "current", deps: [] },
      { id: "t", label: "Depois", status: "todo", deps: [] },
    ];
    const onContinue = vi.fn();
    const { container } = render(() => (
      <ResumeCard
        session={session({ plan: { goal: "g", nodes } })}
        messages={shown(3, 3 * HOUR)}
        waiting
        onContinue={onContinue}
      />
    ));
    const card = container.querySelector(".resume-card")!;
    expect(card.getAttribute("aria-label")).toBe("Onde você parou");
    expect(card.textContent).toContain("última mensagem há 3 h");
    expect(card.textContent).toContain("5 de 7 passos");
    const items = [...card.querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual([
      "Agora: Agora isto",
      "Já visto: D3, D4, D5 e mais",
      "O tutor fez uma pergunta e espera a sua resposta, logo acima.",
    ]);
    await user.click(screen.getByRole("button", { name: "Continuar" }));
    expect(onContinue).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".resume-card")).toBeNull();
  });
});

describe("SubjectMenu", () => {
  const listed = (subjects: (string | null)[]) =>
    setSessionList(
      subjects.map((subject, i) => session({ id: `l${i}`, subject })),
    );

  async function openMenu(own: string | null) {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const onChange = vi.fn();
    render(() => (
      <SubjectMenu session={session({ subject: own })} onChange={onChange} />
    ));
    await user.click(screen.getByTitle("Matéria desta sessão"));
    const field = screen.getByPlaceholderText("Matéria, ex.: Cálculo I");
    return { user, onChange, field };
  }

  it("orders known subjects by count, then in Portuguese order, without the own one", async () => {
    listed([
      "Física",
      "Álgebra",
      "Cálculo I",
      "Física",
      "Biologia",
      "Cálculo I",
      "Física",
      null,
    ]);
    await openMenu("Biologia");
    const items = screen.getAllByRole("button").map((b) => b.textContent);
    expect(items).toEqual([
      "Biologia",
      "Física",
      "Cálculo I",
      "Álgebra",
      " Tirar da matéria",
    ]);
  });

  it("offers no Criar for a known subject in other case, and Enter picks it", async () => {
    listed(["Cálculo I"]);
    ipc.sessionSetSubject.mockResolvedValue(null);
    const { user, onChange, field } = await openMenu(null);
    await user.type(field, "cÁLCULO i");
    expect(screen.queryByText(/^Criar/)).toBeNull();
    await user.type(field, "{Enter}");
    expect(ipc.sessionSetSubject).toHaveBeenCalledWith("s1", "Cálculo I");
    await settle();
    expect(onChange).toHaveBeenCalledWith("Cálculo I");
  });

  it("Enter in an empty field gives the most used subject other than the own", async () => {
    listed(["Física", "Física", "Química", "Química", "Química"]);
    ipc.sessionSetSubject.mockResolvedValue(null);
    const { user, field } = await openMenu("Química");
    await user.type(field, "{Enter}");
    expect(ipc.sessionSetSubject).toHaveBeenCalledWith("s1", "Física");
  });

  it("creates a new subject, and keeps the shown one when saving fails", async () => {
    listed([]);
    ipc.sessionSetSubject.mockRejectedValue(new Error("falhou"));
    const { user, onChange, field } = await openMenu(null);
    await user.type(field, "  Latim ");
    expect(screen.getByText("Latim").parentElement!.textContent).toBe(
      "Criar Latim",
    );
    await user.type(field, "{Enter}");
    await settle();
    expect(ipc.sessionSetSubject).toHaveBeenCalledWith("s1", "Latim");
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.queryByPlaceholderText("Matéria, ex.: Cálculo I")).toBeNull();
    expect(
      screen.getByText("Sem matéria").closest("button")!.className,
    ).toContain("empty");
  });
});
