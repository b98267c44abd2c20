// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import commandNames from "../../config/commands.json";
import { ipcCommands, type IpcCommands } from "./commands";

const core = vi.hoisted(() => {
  class Channel<T> {
    onmessage: (message: T) => void = () => {};
  }
  return { invoke: vi.fn(), Channel };
});
vi.mock("../core", () => core);

type Row = [
  method: keyof IpcCommands,
  params: unknown[],
  command: string,
  args: Record<string, unknown>,
];

const settings = {
  tutor: { area: "enem" },
  teacher: { provider_id: "nivora", model: "m" },
};
const patch = { phase: "teach" };
const body = { text: "Quero entender: limites" };
const nodes = [
  {
    id: "limite",
    label: "Limite",
    statement: "s",
    session_id: null,
    created_at: 1,
  },
];
const edges = [{ src: "limite", dst: "derivada" }];
const input = {
  title: "Cálculo",
  file_name: "calc.pdf",
  pages: [],
  outline: [],
};

// Every command but `llm_stream`, which only the tutor's streaming calls.
const rows: Row[] = [
  ["settingsGet", [], "settings_get", {}],
  ["settingsSave", [settings], "settings_save", { settings }],
  ["openUrl", ["https://x.test/"], "open_url", { url: "https://x.test/" }],
  ["accountGet", [], "account_get", {}],
  [
    "accountSignup",
    ["a@b.c", "pw", "2026-10-29"],
    "account_signup",
    { email: "a@b.c", password: "pw", terms: "2026-10-29" },
  ],
  ["accountForgot", ["a@b.c"], "account_forgot", { email: "a@b.c" }],
  [
    "accountVerify",
    ["a@b.c", "123456", "pw"],
    "account_verify",
    { email: "a@b.c", code: "123456", password: "pw" },
  ],
  [
    "accountLogin",
    ["a@b.c", "pw"],
    "account_login",
    { email: "a@b.c", password: "pw" },
  ],
  [
    "accountChangePassword",
    ["old", "new"],
    "account_change_password",
    { current: "old", password: "new" },
  ],
  ["accountSetName", ["Ana"], "account_set_name", { name: "Ana" }],
  ["accountDevices", [], "account_devices", {}],
  ["accountRevokeDevice", ["d1"], "account_revoke_device", { id: "d1" }],
  ["accountDelete", ["pw"], "account_delete", { password: "pw" }],
  ["accountLogout", [], "account_logout", {}],
  ["sessionsList", [], "sessions_list", {}],
  [
    "sessionCreate",
    ["T", "G", "teach", "d1"],
    "session_create",
    { title: "T", goal: "G", mode: "teach", docId: "d1" },
  ],
  ["sessionGet", ["s1"], "session_get", { id: "s1" }],
  ["sessionUpdate", ["s1", patch], "session_update", { id: "s1", patch }],
  ["sessionDelete", ["s1"], "session_delete", { id: "s1" }],
  ["sessionTrash", ["s1"], "session_trash", { id: "s1" }],
  ["sessionRestore", ["s1"], "session_restore", { id: "s1" }],
  [
    "sessionSetSubject",
    ["s1", null],
    "session_set_subject",
    { id: "s1", subject: null },
  ],
  [
    "exportSave",
    ["a.md", "# A"],
    "export_save",
    { name: "a.md", content: "# A" },
  ],
  [
    "messageAdd",
    ["s1", "user", body],
    "message_add",
    { sessionId: "s1", role: "user", body },
  ],
  ["messageUpdate", ["m1", body], "message_update", { id: "m1", body }],
  ["search", ["limite"], "search", { text: "limite" }],
  ["graphGet", [], "graph_get", {}],
  [
    "graphUpsert",
    ["s1", nodes, edges],
    "graph_upsert",
    { sessionId: "s1", nodes, edges },
  ],
  ["reviewsDue", [99, 10], "reviews_due", { until: 99, limit: 10 }],
  ["reviewStats", [99, 11], "review_stats", { until: 99, dayStart: 11 }],
  [
    "reviewGrade",
    ["limite", 3],
    "review_grade",
    { nodeId: "limite", rating: 3 },
  ],
  ["reviewCard", ["limite"], "review_card", { nodeId: "limite" }],
  ["graphRecall", [], "graph_recall", {}],
  ["nodeDetail", ["limite"], "node_detail", { id: "limite" }],
  [
    "activity",
    [180, "2026-03-10", "2025-11-04"],
    "activity",
    { offsetMin: 180, today: "2026-03-10", since: "2025-11-04" },
  ],
  ["remind", ["T", "B"], "remind", { title: "T", body: "B" }],
  [
    "usageAdd",
    ["s1", "m", { input: 5, output: 7, cache_read: 2, cache_write: 3 }],
    "usage_add",
    {
      sessionId: "s1",
      model: "m",
      input: 5,
      output: 7,
      cacheRead: 2,
      cacheWrite: 3,
    },
  ],
  ["usageSummary", [null], "usage_summary", { sessionId: null }],
  ["usageStats", [], "usage_stats", {}],
  ["listModels", ["nivora"], "list_models", { providerId: "nivora" }],
  ["llmCancel", ["st1"], "llm_cancel", { streamId: "st1" }],
  ["docCreate", [input], "doc_create", { input }],
  ["docFile", ["d1"], "doc_file", { id: "d1" }],
  ["docsList", [], "docs_list", {}],
  ["docGet", ["d1"], "doc_get", { id: "d1" }],
  ["docRename", ["d1", "Novo"], "doc_rename", { id: "d1", title: "Novo" }],
  ["docDelete", ["d1"], "doc_delete", { id: "d1" }],
  ["docPages", ["d1", 2, 4], "doc_pages", { id: "d1", from: 2, to: 4 }],
  [
    "docSearch",
    ["d1", "limite", 3],
    "doc_search",
    { id: "d1", text: "limite", limit: 3 },
  ],
  ["dictationModels", [], "dictation_models", {}],
  ["dictationRemove", ["base"], "dictation_remove", { id: "base" }],
  ["dictationStop", [], "dictation_stop", {}],
  ["dictationCancel", [], "dictation_cancel", {}],
];

// Defaults and null-filling the methods do themselves.
const filled: Row[] = [
  [
    "sessionCreate",
    ["T", "G", "practice"],
    "session_create",
    { title: "T", goal: "G", mode: "practice", docId: null },
  ],
  [
    "sessionCreate",
    ["T", "G", "teach", ""],
    "session_create",
    { title: "T", goal: "G", mode: "teach", docId: "" },
  ],
  [
    "accountVerify",
    ["a@b.c", "123456"],
    "account_verify",
    { email: "a@b.c", code: "123456", password: null },
  ],
  [
    "accountVerify",
    ["a@b.c", "123456", null],
    "account_verify",
    { email: "a@b.c", code: "123456", password: null },
  ],
  [
    "accountVerify",
    ["a@b.c", "123456", ""],
    "account_verify",
    { email: "a@b.c", code: "123456", password: "" },
  ],
  ["reviewsDue", [99], "reviews_due", { until: 99, limit: 50 }],
  [
    "docSearch",
    ["d1", "limite"],
    "doc_search",
    { id: "d1", text: "limite", limit: 6 },
  ],
  [
    "usageAdd",
    ["s1", "m", { input: 5, output: 7 }],
    "usage_add",
    {
      sessionId: "s1",
      model: "m",
      input: 5,
      output: 7,
      cacheRead: 0,
      cacheWrite: 0,
    },
  ],
  [
    "usageAdd",
    ["s1", "m", { input: 5, output: 7, cache_read: null, cache_write: null }],
    "usage_add",
    {
      sessionId: "s1",
      model: "m",
      input: 5,
      output: 7,
      cacheRead: 0,
      cacheWrite: 0,
    },
  ],
];

function call(method: keyof IpcCommands, params: unknown[]): Promise<unknown> {
  const fn = ipcCommands[method] as (...p: unknown[]) => Promise<unknown>;
  return fn(...params);
}

beforeEach(() => {
  core.invoke.mockReset();
});

describe("ipcCommands", () => {
  it("has one method for every command of the shared list but llm_stream", () => {
    const sent = new Set<string>();
    for (const method of Object.keys(ipcCommands) as (keyof IpcCommands)[]) {
      core.invoke.mockReturnValueOnce(Promise.resolve(null));
      const row = rows.find((r) => r[0] === method);
      const params = row?.[1] ?? ["x", () => {}];
      void call(
        method,
        method === "dictationStart" ? ["m", "pt", "h", () => {}] : params,
      );
      sent.add(core.invoke.mock.calls.at(-1)?.[0] as string);
    }
    const expected = (commandNames as string[]).filter(
      (name) => name !== "llm_stream",
    );
    expect([...sent].sort()).toEqual([...expected].sort());
    expect(Object.keys(ipcCommands)).toHaveLength(56);
  });

  it.each([...rows, ...filled])(
    "%s(%j) sends %s %j",
    (method, params, command, args) => {
      const answer = Promise.resolve({ ok: true });
      core.invoke.mockReturnValueOnce(answer);
      const result = call(method, params);
      expect(core.invoke).toHaveBeenCalledTimes(1);
      // Strict: a key sent as undefined is not the same as a null.
      expect(core.invoke.mock.calls[0]).toStrictEqual([command, args]);
      expect(result).toBe(answer);
    },
  );

  it("passes a failed command's error through unchanged", async () => {
    const failure = new Error("session not found");
    core.invoke.mockReturnValueOnce(Promise.reject(failure));
    await expect(ipcCommands.sessionGet("nope")).rejects.toBe(failure);
  });

  it("sends a PDF as the raw body with its id in a header", () => {
    const bytes = new Uint8Array([37, 80, 68, 70]);
    core.invoke.mockReturnValueOnce(Promise.resolve(null));
    void ipcCommands.docFilePut("d1", bytes);
    expect(core.invoke).toHaveBeenCalledWith("doc_file_put", bytes, {
      headers: { "x-doc-id": "d1" },
    });
    expect(core.invoke.mock.calls[0]?.[1]).toBe(bytes);
  });

  it.each([
    [
      "dictationDownload",
      ["base", vi.fn()],
      "dictation_download",
      "onProgress",
      { id: "base" },
    ],
    [
      "dictationStart",
      ["base", "pt", "Cálculo", vi.fn()],
      "dictation_start",
      "onEvent",
      { model: "base", language: "pt", hint: "Cálculo" },
    ],
  ] as const)(
    "%s hands its callback to a fresh channel before invoking",
    (method, params, command, key, rest) => {
      const handler = params[params.length - 1] as () => void;
      let handlerAtInvoke: unknown;
      core.invoke.mockImplementationOnce(
        (_name: string, args: Record<string, unknown>) => {
          handlerAtInvoke = (args[key] as InstanceType<typeof core.Channel>)
            .onmessage;
          return Promise.resolve(null);
        },
      );
      void call(method, [...params]);
      const [name, args] = core.invoke.mock.calls[0] as [
        string,
        Record<string, unknown>,
      ];
      expect(name).toBe(command);
      expect(args[key]).toBeInstanceOf(core.Channel);
      expect(handlerAtInvoke).toBe(handler);
      const { [key]: _channel, ...others } = args;
      expect(others).toStrictEqual(rest);
    },
  );
});
