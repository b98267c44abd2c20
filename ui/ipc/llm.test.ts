import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Channel } from "../core";
import { deferred } from "./fake";
import {
  ACCOUNT_USED_EVENT,
  llmComplete,
  llmStream,
  type ChatRequest,
  type StreamEvent,
} from "./llm";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../core", async (orig) => ({
  ...(await orig<typeof import("../core")>()),
  invoke,
}));

const hosted: ChatRequest = { provider_id: "nivora", model: "m", messages: [] };
let used = 0;
const countUsed = () => used++;

beforeEach(() => {
  invoke.mockReset();
  used = 0;
  window.addEventListener(ACCOUNT_USED_EVENT, countUsed);
});
afterEach(() => window.removeEventListener(ACCOUNT_USED_EVENT, countUsed));

// The stream's channel, as handed to `llm_stream`.
function channelOf(call = 0): Channel<StreamEvent> {
  return (invoke.mock.calls[call]![1] as { onEvent: Channel<StreamEvent> })
    .onEvent;
}
const send = (events: StreamEvent[]) =>
  events.forEach((event, i) => channelOf().deliver(i + 1, event));

describe("llmStream", () => {
  it("passes events in order and tells the account once the hosted call ends", async () => {
    invoke.mockResolvedValue("s1");
    const events: StreamEvent[] = [];
    llmStream(hosted, (event) => events.push(event));
    expect(invoke).toHaveBeenCalledWith("llm_stream", {
      request: hosted,
      onEvent: expect.anything(),
    });
    send([
      { type: "delta", text: "a" },
      { type: "usage", input: 1, output: 2 },
      { type: "done" },
    ]);
    expect(events.map((e) => e.type)).toEqual(["delta", "usage", "done"]);
    expect(used).toBe(1);
  });

  it("tells no account about another provider's call", () => {
    invoke.mockResolvedValue("s1");
    llmStream({ ...hosted, provider_id: "other" }, () => {});
    send([{ type: "error", message: "x" }]);
    expect(used).toBe(0);
  });

  it("turns a failed call into one error event with the command's text", async () => {
    invoke.mockRejectedValue(new Error("Entre na sua conta."));
    const events: StreamEvent[] = [];
    llmStream(hosted, (event) => events.push(event));
    await vi.waitFor(() => expect(events).toHaveLength(1));
    expect(events).toEqual([{ type: "error", message: "Entre na sua conta." }]);
    expect(used).toBe(0);
  });

  it("cancels by the stream id once it is known; failures are ignored", async () => {
    const id = deferred<string>();
    invoke.mockReturnValueOnce(id.promise);
    const handle = llmStream(hosted, () => {});
    const cancelled = handle.cancel();
    expect(invoke).toHaveBeenCalledTimes(1);
    invoke.mockRejectedValueOnce(new Error("gone"));
    id.resolve("s9");
    await expect(cancelled).resolves.toBeUndefined();
    expect(invoke).toHaveBeenLastCalledWith("llm_cancel", { streamId: "s9" });

    invoke.mockRejectedValueOnce(new Error("no account"));
    await expect(llmStream(hosted, () => {}).cancel()).resolves.toBeUndefined();
    const cancels = invoke.mock.calls.filter(([name]) => name === "llm_cancel");
    expect(cancels).toHaveLength(1);
  });
});

describe("llmComplete", () => {
  it("resolves with the whole text and the last usage", async () => {
    invoke.mockResolvedValue("s1");
    const done = llmComplete(hosted);
    send([
      { type: "delta", text: "Olá, " },
      { type: "usage", input: 1, output: 1 },
      { type: "delta", text: "mundo" },
      { type: "usage", input: 3, output: 4, cache_read: 5, cache_write: 0 },
      { type: "done" },
    ]);
    await expect(done).resolves.toEqual({
      text: "Olá, mundo",
      usage: { input: 3, output: 4, cache_read: 5, cache_write: 0 },
    });
  });

  it("gives zero usage when none came, and rejects with a stream error", async () => {
    invoke.mockResolvedValue("s1");
    const empty = llmComplete(hosted);
    send([{ type: "done" }]);
    await expect(empty).resolves.toEqual({
      text: "",
      usage: { input: 0, output: 0 },
    });

    invoke.mockReset();
    invoke.mockResolvedValue("s2");
    const failed = llmComplete(hosted);
    send([
      { type: "delta", text: "a" },
      { type: "error", message: "overloaded" },
    ]);
    await expect(failed).rejects.toThrow(/^overloaded$/);
  });
});
