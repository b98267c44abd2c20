import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type DocPassage, type MessageRecord } from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import { setCurrentSettings } from "../../store/lists/lists";
import { createTurnDriver } from "./driver";
import { createSessionState, type InkPadHandle } from "./state";
import {
  fence,
  makeSession,
  message,
  reply,
  scriptStreams,
  send,
  storeInto,
  type FakeStream,
} from "./turnFake";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../core", async (orig) => ({
  ...(await orig<typeof import("../../core")>()),
  invoke,
}));
vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
let streams: FakeStream[];
let script: ReturnType<typeof scriptStreams>["script"];
let stored: MessageRecord[];
let dispose: () => void = () => {};

const choiceQuestion = fence("zw-question", {
  kind: "choice",
  prompt: "Qual é a derivada de x²?",
  options: ["x", "2x", "x²"],
  answer: 1,
});

function setup(messages: MessageRecord[], extra = {}) {
  return createRoot((done) => {
    dispose = done;
    const state = createSessionState();
    state.setSession(makeSession({ doc_id: "d1", ...extra }));
    state.setMessages(messages);
    return { state, driver: createTurnDriver(state) };
  });
}

const roles = (list: MessageRecord[]) =>
  list.map((m) => `${m.role}${m.body.hidden ? " (hidden)" : ""}`);

beforeEach(() => {
  stored = [];
  for (const command of Object.values(ipc)) command.mockReset();
  ({ streams, script } = scriptStreams(invoke));
  setCurrentSettings({
    providers: [],
    teacher: { provider_id: "nivora", model: "claude-haiku-5-5" },
  });
  ipc.messageAdd.mockImplementation(storeInto(stored));
  ipc.docGet.mockResolvedValue({
    id: "d1",
    title: "Apostila",
    file_name: "a.pdf",
    pages: 10,
    chars: 1,
    outline: [],
    created_at: 1,
  });
  ipc.docSearch.mockResolvedValue([]);
  ipc.docPages.mockResolvedValue([{ page_start: 4, page_end: 4, text: "t" }]);
});

afterEach(() => {
  dispose();
  setCurrentSettings(null);
});

describe("runTurn", () => {
  it("appends the reply and its page read, then runs the follow-up at once", async () => {
    script(reply(fence("zw-read", { pages: [4] })), reply("Li."));
    const { state, driver } = setup([message("user", { text: "oi" })]);
    await driver.runTurn();
    expect(streams).toHaveLength(2);
    expect(roles(state.messages())).toEqual([
      "user",
      "assistant",
      "user (hidden)",
      "assistant",
    ]);
    expect(state.messages().at(-1)!.body).toEqual({ text: "Li." });
    expect(state.busy()).toBe(false);
    expect(state.runningTurn()).toBeNull();
    expect(ipc.sessionsList).toHaveBeenCalled();
  });

  it("shows a failed stream's text and retries the same turn", async () => {
    script([{ type: "error", message: "Sobrecarregado" }], reply("Agora sim."));
    const { state, driver } = setup([message("user", { text: "oi" })]);
    await driver.runTurn();
    expect(state.turnError()).toBe("Sobrecarregado");
    expect(state.messages()).toHaveLength(1);
    await driver.runTurn();
    expect(state.turnError()).toBeNull();
    expect(roles(state.messages())).toEqual(["user", "assistant"]);
  });

  // A retry after a failure past the stored reply used to ask the model a second time.
  it("keeps a stored reply when a later step fails, and a retry does not call the model", async () => {
    ipc.graphUpsert.mockRejectedValueOnce(new Error("grafo"));
    script(
      reply(
        "Ok\n" +
          fence("zw-learned", {
            nodes: [{ id: "a", label: "A", statement: "s" }],
          }),
      ),
    );
    const { state, driver } = setup([message("user", { text: "oi" })]);
    await driver.runTurn();
    expect(state.turnError()).toBe("grafo");
    expect(roles(state.messages())).toEqual(["user", "assistant"]);
    await driver.runTurn();
    expect(streams).toHaveLength(1);
    expect(state.turnError()).toBeNull();
    expect(stored.filter((m) => m.role === "assistant")).toHaveLength(1);
  });

  it("stops with the partial reply stored and the screen idle", async () => {
    const { state, driver } = setup([message("user", { text: "oi" })]);
    const running = driver.runTurn();
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    expect(state.busy()).toBe(true);
    send(streams[0]!, [{ type: "delta", text: "Começo" }]);
    state.runningTurn()!.cancel();
    send(streams[0]!, [{ type: "delta", text: " tardio" }]);
    await running;
    expect(state.messages().at(-1)!.body).toEqual({ text: "Começo" });
    expect(state.streamingText()).toBeNull();
    expect(state.busy()).toBe(false);
  });

  it("starts no follow-up once stopped while the pages were read", async () => {
    const pages = deferred<DocPassage[]>();
    ipc.docPages.mockReturnValueOnce(pages.promise);
    script(reply(fence("zw-read", { pages: [4] })));
    const { state, driver } = setup([message("user", { text: "oi" })]);
    const running = driver.runTurn();
    await vi.waitFor(() => expect(state.turnStatus()).toBe("Lendo p. 4…"));
    state.runningTurn()!.cancel();
    pages.resolve([{ page_start: 4, page_end: 4, text: "t" }]);
    await running;
    expect(streams).toHaveLength(1);
    expect(roles(state.messages())).toEqual([
      "user",
      "assistant",
      "user (hidden)",
    ]);
  });
});

describe("sendAnswer", () => {
  it("sends a graded pick with confidence and thinking, resets the composer, runs the turn", async () => {
    script(reply("Isso."));
    const { state, driver } = setup([
      message("user", { text: "oi" }),
      message("assistant", { text: choiceQuestion }),
    ]);
    const flash = vi.spyOn(state, "flashMood");
    state.setChosenOption(0);
    state.setConfidence(80);
    state.setThinking("  acho que é x  ");
    state.setAnswer(" chute ");
    await driver.sendAnswer();
    expect(stored[0]!.body).toEqual({
      text: "chute",
      choice: { index: 0, correct: false, correctIndex: 1, survey: false },
      confidence: 80,
      thinking: "acho que é x",
    });
    expect(flash).toHaveBeenCalledWith("worried", 2600);
    expect(state.answer()).toBe("");
    expect(state.thinking()).toBe("");
    expect(state.confidence()).toBe(50);
    expect(state.chosenOption()).toBeNull();
    expect(roles(state.messages())).toEqual([
      "user",
      "assistant",
      "user",
      "assistant",
    ]);
    const lastRequest = streams[0]!.request.messages.at(-1)!.content[0];
    expect(lastRequest).toMatchObject({
      text: "[answer] option 1\n[auto-graded] incorrect (correct is option 2)\n[comment] chute\n[confidence] 80/100\n[thinking] acho que é x",
    });
  });

  it.each([
    { name: "with nothing to send", setupState: () => {} },
    {
      name: "while a turn runs",
      setupState: (state: ReturnType<typeof createSessionState>) => {
        state.setAnswer("oi");
        state.setTurnStatus("Pensando…");
      },
    },
    {
      name: "with ink mode on but an empty pad",
      setupState: (state: ReturnType<typeof createSessionState>) => {
        state.setInkMode(true);
        state.setInkPad({
          exportPng: () => "x",
          isEmpty: () => true,
          clear: () => {},
        });
      },
    },
  ])("does nothing $name", async ({ setupState }) => {
    const { state, driver } = setup([message("assistant", { text: "Oi" })]);
    setupState(state);
    await driver.sendAnswer();
    expect(ipc.messageAdd).not.toHaveBeenCalled();
  });

  it("attaches the drawing in ink mode, then clears and detaches the pad", async () => {
    script(reply("Vi o desenho."));
    const { state, driver } = setup([
      message("assistant", { text: "Desenhe." }),
    ]);
    const pad: InkPadHandle = {
      exportPng: () => "data:image/png;base64,AAAA",
      isEmpty: () => false,
      clear: vi.fn(),
    };
    state.setInkPad(pad);
    state.setInkMode(true);
    await driver.sendAnswer();
    expect(stored[0]!.body).toEqual({
      text: "",
      ink: "data:image/png;base64,AAAA",
    });
    expect(pad.clear).toHaveBeenCalled();
    expect(state.inkMode()).toBe(false);
  });
});

describe("askAboutPage", () => {
  it("stores the question with its page, reads the page, closes the viewer, then asks", async () => {
    script(reply("Na página 4…"));
    const { state, driver } = setup([
      message("user", { text: "oi" }),
      message("assistant", { text: "Olá" }),
    ]);
    state.setViewerPage(4);
    await driver.askAboutPage(4, "O que diz aqui?");
    expect(stored[0]!.body).toEqual({ text: "O que diz aqui?", page: 4 });
    expect(stored[1]!.body).toMatchObject({
      hidden: true,
      source: { pages: [4] },
    });
    expect(state.viewerPage()).toBeNull();
    expect(roles(state.messages()).slice(2)).toEqual([
      "user",
      "user (hidden)",
      "assistant",
    ]);
  });

  it("still asks when the page cannot be read", async () => {
    ipc.docPages.mockRejectedValueOnce(new Error("disco"));
    script(reply("Sem a página…"));
    const { state, driver } = setup([message("assistant", { text: "Olá" })]);
    await driver.askAboutPage(2, "E esta?");
    expect(roles(state.messages())).toEqual(["assistant", "user", "assistant"]);
    expect(state.turnError()).toBeNull();
    expect(state.turnStatus()).toBeNull();
  });
});
