import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ACCOUNT_USED_EVENT,
  ipcCommands,
  type DocPassage,
  type DocumentRecord,
  type MessageRecord,
  type StreamEvent,
} from "../../ipc";
import { fakeOf } from "../../ipc/fake";
import {
  fence,
  reply,
  makeSession,
  message,
  scriptStreams,
  send,
  storeInto,
  type FakeStream,
} from "./turnFake";
import { setCurrentSettings } from "../../store/lists/lists";
import {
  currentReads,
  docQuery,
  INTERRUPTED,
  NO_SETTINGS,
  readPages,
  runTutorTurn,
  TurnFailure,
  tutorDescriptor,
  unansweredReads,
  type TurnCallbacks,
} from "./turn";

// The stream is the real llmStream over a real channel; only the call below it is scripted.
const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../core", async (orig) => ({
  ...(await orig<typeof import("../../core")>()),
  invoke,
}));
vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const TEACHER = { provider_id: "nivora", model: "claude-haiku-5-5" };

let streams: FakeStream[] = [];
let script: (...events: StreamEvent[][]) => void = () => {};

let stored: MessageRecord[] = [];
const learner = (text: string) => message("user", { text });
const tutor = (text: string) => message("assistant", { text });
const pageRead = (...pages: number[]) =>
  message("user", { text: "[source] …", hidden: true, source: { pages } });

const BOOK: DocumentRecord = {
  id: "d1",
  title: "Cálculo I",
  file_name: "calculo.pdf",
  pages: 120,
  chars: 1000,
  outline: [],
  created_at: 1,
};

function callbacks(): TurnCallbacks & {
  statuses: (string | null)[];
  deltas: string[];
} {
  const statuses: (string | null)[] = [];
  const deltas: string[] = [];
  return {
    statuses,
    deltas,
    onStatus: (status) => statuses.push(status),
    onDelta: (text) => deltas.push(text),
  };
}

let used = 0;
const countUsed = () => used++;

beforeEach(() => {
  stored = [];
  used = 0;
  window.addEventListener(ACCOUNT_USED_EVENT, countUsed);
  setCurrentSettings({ providers: [], teacher: TEACHER, tutor: {} });
  for (const command of Object.values(ipc)) command.mockReset();
  ({ streams, script } = scriptStreams(invoke));
  ipc.messageAdd.mockImplementation(storeInto(stored));
  ipc.usageAdd.mockResolvedValue({
    session_cost: 1,
    session_tokens: 30,
    total_cost: 1,
  });
  ipc.docGet.mockResolvedValue(BOOK);
  ipc.docSearch.mockResolvedValue([]);
  ipc.docPages.mockImplementation((_id, from, to) => {
    const passages: DocPassage[] = [];
    for (let page = from; page <= Math.min(to, BOOK.pages); page++)
      passages.push({
        page_start: page,
        page_end: page,
        text: `  texto ${page} `,
      });
    return Promise.resolve(passages);
  });
});

afterEach(() => {
  window.removeEventListener(ACCOUNT_USED_EVENT, countUsed);
  setCurrentSettings(null);
});

describe("tutorDescriptor and docQuery", () => {
  it("sends the five prompt preferences in order, never the study area", () => {
    const descriptor = tutorDescriptor({
      language: "en",
      level: "technical",
      style: "direct",
      length: "short",
      about: "engenheira",
      area: "Matemática",
    });
    expect(Object.entries(descriptor)).toEqual([
      ["level", "technical"],
      ["style", "direct"],
      ["length", "short"],
      ["language", "en"],
      ["about", "engenheira"],
    ]);
  });

  it.each([
    {
      name: "goal alone in a fresh session",
      session: makeSession(),
      messages: [],
      query: "entender derivadas",
    },
    {
      name: "current steps, newest real learner text, tutor text without blocks",
      session: makeSession({
        plan: {
          goal: "g",
          nodes: [
            { id: "a", label: "Limites", status: "done" },
            { id: "b", label: "Taxa de variação", status: "current" },
            { id: "c", label: "Regra da cadeia", status: "current" },
          ],
        },
      }),
      messages: [
        learner("antiga"),
        tutor("Veja:\n" + fence("zw-plan", { nodes: [] }) + "\nE então?"),
        learner("por que h tende a zero?"),
        pageRead(5),
      ],
      query:
        "entender derivadas Taxa de variação Regra da cadeia por que h tende a zero? Veja:\n\nE então?",
    },
  ])("docQuery: $name", ({ session, messages, query }) => {
    expect(docQuery(session, messages)).toBe(query);
  });

  it("docQuery keeps only the last 500 code units of the tutor's text", () => {
    const long = "a".repeat(600) + "fim";
    const query = docQuery(makeSession({ goal: "g" }), [tutor(long)]);
    expect(query).toBe("g " + long.slice(-500));
  });
});

describe("readPages", () => {
  const bookSession = () => makeSession({ doc_id: "d1" });

  it("reads runs at once and stores one hidden message with the requested pages", async () => {
    const cb = callbacks();
    const record = await readPages(
      bookSession(),
      [learner("oi")],
      [5, 6, 7, 9],
      cb,
    );
    expect(cb.statuses).toEqual(["Lendo p. 5\u20137, 9\u2026"]);
    expect(ipc.docPages.mock.calls).toEqual([
      ["d1", 5, 7],
      ["d1", 9, 9],
    ]);
    expect(record.body).toEqual({
      text:
        '[source] Text of the requested pages of "Cálculo I":\n\n' +
        "[p. 5]\ntexto 5\n\n[p. 6]\ntexto 6\n\n[p. 7]\ntexto 7\n\n[p. 9]\ntexto 9",
      hidden: true,
      source: { pages: [5, 6, 7, 9] },
    });
    expect(ipc.messageAdd).toHaveBeenCalledWith("s1", "user", record.body);
  });

  it("names missing pages with the page count, and pages without text", async () => {
    ipc.docPages.mockResolvedValueOnce([
      { page_start: 119, page_end: 119, text: "   " },
    ]);
    const record = await readPages(
      bookSession(),
      [learner("oi")],
      [119, 200],
      callbacks(),
    );
    expect(record.body.text).toBe(
      '[source] Text of the requested pages of "Cálculo I":\n\n' +
        "[p. 119]\n(no extractable text on this page: it may be an image or a scan)\n\n" +
        "[source] Pages 200 do not exist; the document has 120 pages.",
    );
  });

  it("counts pages past the twelfth of a run as missing", async () => {
    const pages = Array.from({ length: 13 }, (_, i) => i + 1);
    const record = await readPages(
      bookSession(),
      [learner("oi")],
      pages,
      callbacks(),
    );
    expect(record.body.text).toMatch(
      /\n\n\[source\] Pages 13 do not exist; the document has 120 pages\.$/,
    );
  });

  it("reads a deleted document as 'the document' of '?' pages", async () => {
    ipc.docGet.mockResolvedValueOnce(null);
    ipc.docPages.mockResolvedValueOnce([]);
    const record = await readPages(
      bookSession(),
      [learner("oi")],
      [3],
      callbacks(),
    );
    expect(record.body.text).toBe(
      '[source] Text of the requested pages of "the document":\n\n\n\n' +
        "[source] Pages 3 do not exist; the document has ? pages.",
    );
  });

  it.each([
    {
      name: "the third read of a learner turn still reads",
      before: [pageRead(1), tutor("x"), pageRead(2)],
      pages: [3],
      text: /^\[source\] Text of the requested pages/,
    },
    {
      name: "the fourth gets the limit text",
      before: [pageRead(1), pageRead(2), pageRead(3)],
      pages: [4],
      text: /^\[source\] Read limit reached for this turn\. Answer the learner now with what you have read\.$/,
    },
    {
      name: "pages read in this learner turn are already above",
      before: [pageRead(1), pageRead(2, 3)],
      pages: [2, 3],
      text: /^\[source\] Pages 2, 3 are already above in this conversation\. Use them and answer the learner now\.$/,
    },
    {
      // The last answered request asked again for a page it had: the model never heard of
      // the limit, asked once more and the turn ended on that request.
      name: "at the limit, pages already above still get the limit text",
      before: [pageRead(1), pageRead(1), pageRead(1)],
      pages: [1],
      text: /^\[source\] Read limit reached for this turn\./,
    },
    {
      name: "a new learner message starts a new count",
      before: [pageRead(1), pageRead(2), pageRead(3), learner("e agora?")],
      pages: [1],
      text: /^\[source\] Text of the requested pages/,
    },
  ])("$name", async ({ before, pages, text }) => {
    const record = await readPages(
      bookSession(),
      [learner("oi"), ...before],
      pages,
      callbacks(),
    );
    expect(record.body.text).toMatch(text);
    expect(record.body.source).toEqual({ pages });
  });

  it("fails when a read fails, storing nothing", async () => {
    ipc.docPages.mockRejectedValueOnce(new Error("disco"));
    await expect(
      readPages(bookSession(), [learner("oi")], [1], callbacks()),
    ).rejects.toThrow("disco");
    expect(ipc.messageAdd).not.toHaveBeenCalled();
  });
});

describe("unansweredReads", () => {
  it("names the replies asking past the limit text, counting anew after the learner writes", () => {
    const asks = () => tutor(fence("zw-read", { pages: [1] }));
    const chain = [1, 2, 3, 4].flatMap(() => [asks(), pageRead(1)]);
    const past = asks();
    const later = asks();
    const messages = [learner("oi"), ...chain, past, learner("e?"), later];
    expect([...unansweredReads(messages)]).toEqual([past.id]);
  });
});

describe("runTutorTurn", () => {
  it("streams, prices, stores and applies a whole reply", async () => {
    const text = [
      "Vamos começar.",
      fence("zw-plan", {
        goal: "derivadas",
        nodes: [{ id: "limite", label: "Limite", status: "current", deps: [] }],
      }),
      fence("zw-learned", {
        nodes: [
          {
            id: "Limite",
            label: "Limite",
            statement: "f tende a L",
            premises: ["Função"],
          },
        ],
      }),
      fence("zw-question", { prompt: "O que é um limite?" }),
    ].join("\n");
    script(reply(text, 100, 50));
    const session = makeSession();
    const cb = callbacks();
    const onUsage = vi.fn();
    const turn = runTutorTurn(session, [learner("Quero entender: derivadas")], {
      ...cb,
      onUsage,
    });
    const result = await turn.done;

    const request = streams[0]!.request;
    expect(request).toMatchObject({
      provider_id: "nivora",
      model: "claude-haiku-5-5",
      system: "",
      max_tokens: 8192,
      cache_system: true,
      prompt: {
        id: "tutor",
        mode: "teach",
        source: false,
        tutor: {
          level: "standard",
          style: "balanced",
          length: "medium",
          language: "auto",
          about: "",
        },
      },
    });
    const parts = request.messages[0]!.content;
    expect(parts[0]).toEqual({
      type: "text",
      text: "Quero entender: derivadas",
      cache: true,
    });
    expect(parts[1]).toMatchObject({ type: "text" });
    expect((parts[1] as { text: string }).text).toMatch(/^\[app context\]/);

    expect(cb.statuses).toEqual(["Pensando…", null, null]);
    expect(cb.deltas.at(-1)).toBe(text);
    expect(ipc.usageAdd).toHaveBeenCalledWith("s1", "claude-haiku-5-5", {
      input: 100,
      output: 50,
      cache_read: 3,
      cache_write: 0,
    });
    expect(onUsage).toHaveBeenCalledWith(
      expect.objectContaining({ session_tokens: 30 }),
    );
    expect(ipc.messageAdd).toHaveBeenCalledWith("s1", "assistant", { text });
    expect(ipc.graphUpsert).toHaveBeenCalledWith(
      "s1",
      [{ id: "limite", label: "Limite", statement: "f tende a L" }],
      [{ src: "funcao", dst: "limite" }],
    );
    // The plan has a current step: a teach session in the probe phase moves on to teaching.
    expect(ipc.sessionUpdate).toHaveBeenCalledWith("s1", {
      phase: "teach",
      plan: expect.objectContaining({ goal: "derivadas" }),
    });
    expect(result.message).toBe(stored[0]);
    expect(result.session.phase).toBe("teach");
    expect(result.followUp).toBeUndefined();
    expect(session.phase).toBe("probe");
    expect(used).toBe(1);
  });

  it("draws at most once per frame however many deltas come", async () => {
    const session = makeSession();
    const cb = callbacks();
    const turn = runTutorTurn(session, [learner("oi")], cb);
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    const stream = streams[0]!;
    send(stream, [
      { type: "delta", text: "a" },
      { type: "delta", text: "b" },
      { type: "delta", text: "c" },
    ]);
    await vi.waitFor(() => expect(cb.deltas).toEqual(["abc"]));
    send(stream, [{ type: "done" }]);
    await turn.done;
    expect(cb.deltas).toEqual(["abc", "abc"]);
  });

  it.each([
    {
      name: "teach session in probe, plan with a current step → teach",
      session: { mode: "teach", phase: "probe" },
      blocks: [{ status: "current" }],
      patch: { phase: "teach" },
    },
    {
      name: "teach session in plan, plan of todo steps → stays plan",
      session: { mode: "teach", phase: "plan" },
      blocks: [{ status: "todo" }],
      patch: {},
    },
    {
      name: "teach session in probe, plan of known and todo steps → plan",
      session: { mode: "teach", phase: "probe" },
      blocks: [{ status: "known" }, { status: "todo" }],
      patch: { phase: "plan" },
    },
    {
      name: "practice session keeps its phase",
      session: { mode: "practice", phase: "probe" },
      blocks: [{ status: "done" }],
      patch: {},
    },
    {
      name: "a phase block wins over inference",
      session: { mode: "teach", phase: "probe" },
      blocks: [{ status: "current" }],
      phase: "practice",
      patch: { phase: "practice" },
    },
  ] as const)("phase: $name", async (row) => {
    const plan = {
      goal: "g",
      nodes: row.blocks.map((step, i) => ({
        id: `n${i}`,
        label: `n${i}`,
        deps: [],
        ...step,
      })),
    };
    let text = fence("zw-plan", plan);
    if ("phase" in row) text += "\n" + fence("zw-phase", { phase: row.phase });
    script(reply(text));
    const session = makeSession(row.session);
    const result = await runTutorTurn(session, [learner("oi")], callbacks())
      .done;
    expect(ipc.sessionUpdate).toHaveBeenCalledWith("s1", {
      ...row.patch,
      plan,
    });
    expect(result.session.phase).toBe(
      "phase" in row.patch ? row.patch.phase : session.phase,
    );
  });

  it("leaves the session alone when the reply changes nothing", async () => {
    const plan = {
      goal: "g",
      nodes: [{ deps: [], id: "a", label: "A", status: "current" }],
    };
    // Stored plans come back with sorted keys; the model writes its own order.
    const storedPlan = {
      goal: "g",
      nodes: [{ deps: [], id: "a", label: "A", status: "current" }],
    };
    script(reply(fence("zw-plan", { nodes: plan.nodes, goal: "g" })));
    await runTutorTurn(
      makeSession({ phase: "teach", plan: storedPlan }),
      [learner("oi")],
      callbacks(),
    ).done;
    expect(ipc.sessionUpdate).not.toHaveBeenCalled();
  });

  it("searches the session's document, and goes on without passages when the search fails", async () => {
    ipc.docSearch.mockRejectedValueOnce(new Error("fts"));
    script(reply("Certo."));
    const cb = callbacks();
    const session = makeSession({ doc_id: "d1" });
    await runTutorTurn(session, [learner("p. 3?")], cb).done;
    expect(cb.statuses[0]).toBe("Consultando o material…");
    expect(ipc.docSearch).toHaveBeenCalledWith(
      "d1",
      "entender derivadas p. 3?",
      6,
    );
    const request = streams[0]!.request;
    expect(request.prompt).toMatchObject({ source: true });
    const context = request.messages[0]!.content.at(-1) as { text: string };
    expect(context.text).toContain(
      "RELEVANT EXCERPTS\n(no excerpt matched this turn)",
    );
  });

  it("gives a deleted document no block and no status, but still the source flag", async () => {
    ipc.docGet.mockResolvedValueOnce(null);
    script(reply("Certo."));
    const cb = callbacks();
    await runTutorTurn(makeSession({ doc_id: "d1" }), [learner("oi")], cb).done;
    expect(cb.statuses).toEqual(["Pensando…", null, null]);
    expect(ipc.docSearch).not.toHaveBeenCalled();
    const request = streams[0]!.request;
    expect(request.prompt).toMatchObject({ source: true });
    expect(JSON.stringify(request.messages)).not.toContain("SOURCE DOCUMENT");
  });

  it.each([
    {
      name: "settings not loaded",
      setup: () => setCurrentSettings(null),
      error: NO_SETTINGS,
      used: 0,
    },
    {
      name: "a stream error event",
      setup: () =>
        script([
          { type: "delta", text: "meia resposta" },
          { type: "error", message: "Sobrecarregado" },
        ]),
      error: "Sobrecarregado",
      used: 1,
    },
    {
      name: "llm_stream refused at once (no account)",
      setup: () =>
        invoke.mockImplementationOnce(() =>
          Promise.reject(
            new Error(
              "Entre na sua conta Nivora em Configurações para o tutor responder.",
            ),
          ),
        ),
      error:
        "Entre na sua conta Nivora em Configurações para o tutor responder.",
      // The call never reached the service: the account did not change.
      used: 0,
    },
  ])("a failed model call stores nothing: $name", async (row) => {
    const { setup, error } = row;
    setup();
    await expect(
      runTutorTurn(makeSession(), [learner("oi")], callbacks()).done,
    ).rejects.toThrow(error);
    expect(ipc.messageAdd).not.toHaveBeenCalled();
    expect(ipc.usageAdd).not.toHaveBeenCalled();
    expect(used).toBe(row.used);
  });

  it("records no usage for a call that counted no tokens", async () => {
    script(reply("ok", 0, 0));
    await runTutorTurn(makeSession(), [learner("oi")], callbacks()).done;
    expect(ipc.usageAdd).not.toHaveBeenCalled();
    expect(ipc.messageAdd).toHaveBeenCalledTimes(1);
  });

  // A failed usage_add used to reject the turn before the paid-for reply was stored.
  it("stores the reply when recording its usage fails", async () => {
    ipc.usageAdd.mockRejectedValueOnce(new Error("database is locked"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    script(reply("Resposta paga."));
    const result = await runTutorTurn(
      makeSession(),
      [learner("oi")],
      callbacks(),
    ).done;
    expect(result.message.body).toEqual({ text: "Resposta paga." });
  });

  it.each([
    { name: "with text, as it stood", deltas: ["Meia "], stored: "Meia " },
    { name: "without text, as interrupted", deltas: [], stored: INTERRUPTED },
  ])("a stop keeps the reply $name and ignores late events", async (row) => {
    const cb = callbacks();
    const turn = runTutorTurn(makeSession(), [learner("oi")], cb);
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    const stream = streams[0]!;
    send(
      stream,
      row.deltas.map((text) => ({ type: "delta", text })),
    );
    turn.cancel();
    send(stream, [
      { type: "delta", text: "tarde" },
      { type: "usage", input: 5, output: 5 },
      { type: "error", message: "cancelled" },
    ]);
    const result = await turn.done;
    expect(result.message.body).toEqual({ text: row.stored });
    expect(cb.deltas.at(-1)).toBe(row.deltas.join(""));
    expect(cb.deltas.join("")).not.toContain("tarde");
    expect(ipc.usageAdd).not.toHaveBeenCalled();
    await vi.waitFor(() =>
      expect(invoke).toHaveBeenCalledWith("llm_cancel", {
        streamId: "stream-1",
      }),
    );
  });

  it("answers a page request with a follow-up read", async () => {
    script(reply("Vou ler.\n" + fence("zw-read", { pages: [5, 6, 7, 9] })));
    const cb = callbacks();
    const result = await runTutorTurn(
      makeSession({ doc_id: "d1" }),
      [learner("oi")],
      cb,
    ).done;
    expect(cb.statuses).toContain("Lendo p. 5\u20137, 9\u2026");
    expect(result.followUp).toBe(stored[1]);
    expect(result.followUp!.body).toMatchObject({
      hidden: true,
      source: { pages: [5, 6, 7, 9] },
    });
  });

  it.each([
    {
      name: "in a session without a document",
      session: makeSession(),
      before: [],
      stop: false,
    },
    {
      name: "in a turn stopped before its stream started",
      session: makeSession({ doc_id: "d1" }),
      before: [],
      stop: true,
    },
    {
      // A model asking for ever would otherwise be called for ever.
      name: "past the read limit's note in one learner turn",
      session: makeSession({ doc_id: "d1" }),
      before: [pageRead(1), pageRead(2), pageRead(3), pageRead(4)],
      stop: false,
    },
  ])("ignores a page request $name", async ({ session, before, stop }) => {
    const text = "Vou ler.\n" + fence("zw-read", { pages: [8] });
    script(reply(text));
    const turn = runTutorTurn(session, [learner("oi"), ...before], callbacks());
    if (stop) turn.cancel();
    const result = await turn.done;
    // An early stop only marks the turn: the whole reply still arrives and is stored.
    expect(result.message.body).toEqual({ text });
    expect(result.followUp).toBeUndefined();
    expect(stored).toHaveLength(1);
  });

  it("still answers the read limit's note itself", async () => {
    script(reply(fence("zw-read", { pages: [8] })));
    const result = await runTutorTurn(
      makeSession({ doc_id: "d1" }),
      [learner("oi"), pageRead(1), pageRead(2), pageRead(3)],
      callbacks(),
    ).done;
    expect(result.followUp!.body.text).toMatch(
      /^\[source\] Read limit reached/,
    );
  });

  it.each([
    {
      name: "graph_upsert",
      fail: () => ipc.graphUpsert.mockRejectedValueOnce(new Error("grafo")),
      error: "grafo",
      updated: false,
    },
    {
      name: "session_update",
      fail: () => ipc.sessionUpdate.mockRejectedValueOnce(new Error("sessão")),
      error: "sessão",
      updated: false,
    },
    {
      name: "the page read",
      fail: () => ipc.docPages.mockRejectedValueOnce(new Error("páginas")),
      error: "páginas",
      updated: true,
    },
  ])(
    "a failure in $name after the reply was stored carries the reply",
    async ({ fail, error, updated }) => {
      fail();
      const text = [
        fence("zw-learned", {
          nodes: [{ id: "a", label: "A", statement: "s" }],
        }),
        fence("zw-phase", { phase: "teach" }),
        fence("zw-read", { pages: [2] }),
      ].join("\n");
      script(reply(text));
      const failure: unknown = await runTutorTurn(
        makeSession({ doc_id: "d1" }),
        [learner("oi")],
        callbacks(),
      ).done.catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(TurnFailure);
      const turnFailure = failure as TurnFailure;
      expect(turnFailure.message).toBe(error);
      expect(turnFailure.reply).toBe(stored[0]);
      expect(turnFailure.session?.phase ?? null).toBe(updated ? "teach" : null);
    },
  );

  it("tells the account once per hosted model call, follow-ups included", async () => {
    script(reply(fence("zw-read", { pages: [1] })), reply("Li a página."));
    const session = makeSession({ doc_id: "d1" });
    const first = await runTutorTurn(session, [learner("oi")], callbacks())
      .done;
    await runTutorTurn(
      first.session,
      [learner("oi"), first.message, first.followUp!],
      callbacks(),
    ).done;
    expect(used).toBe(2);
  });
});

describe("currentReads", () => {
  it("stops at the newest learner message that is not a page read", () => {
    const reads = currentReads([
      pageRead(9),
      learner("oi"),
      pageRead(1, 2),
      tutor("t"),
      pageRead(3),
    ]);
    expect(reads.count).toBe(2);
    expect([...reads.pages]).toEqual([3, 1, 2]);
  });
});
