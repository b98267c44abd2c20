// Test support: model calls scripted below the real llmStream. Hand it the vi.fn that stands
// for the core's invoke; every other command stays with the fake command map.
import type { Mock } from "vitest";
import type { Channel } from "../../core";
import type {
  ChatRequest,
  MessageRecord,
  Session,
  StreamEvent,
} from "../../ipc";

export type FakeStream = {
  request: ChatRequest;
  channel: Channel<StreamEvent>;
  sent: number;
};

export function send(stream: FakeStream, events: StreamEvent[]): void {
  for (const event of events) stream.channel.deliver(++stream.sent, event);
}

/** A whole reply: its text in one delta, a usage event, done. */
export function reply(text: string, input = 10, output = 20): StreamEvent[] {
  return [
    { type: "delta", text },
    { type: "usage", input, output, cache_read: 3, cache_write: 0 },
    { type: "done" },
  ];
}

export const fence = (tag: string, body: unknown): string =>
  "```" + tag + "\n" + JSON.stringify(body) + "\n```";

/**
 * Answers `llm_stream` and `llm_cancel` on `invoke`. Each model call takes the next script;
 * without one its stream stays open for the test to feed through `streams`.
 */
export function scriptStreams(invoke: Mock): {
  streams: FakeStream[];
  script: (...events: StreamEvent[][]) => void;
} {
  const streams: FakeStream[] = [];
  const scripts: StreamEvent[][] = [];
  invoke.mockReset();
  invoke.mockImplementation(
    (command: string, args: Record<string, unknown>) => {
      if (command === "llm_cancel") return Promise.resolve(null);
      if (command !== "llm_stream")
        return Promise.reject(new Error(`unexpected ${command}`));
      const stream: FakeStream = {
        request: args.request as ChatRequest,
        channel: args.onEvent as Channel<StreamEvent>,
        sent: 0,
      };
      streams.push(stream);
      const events = scripts.shift();
      if (events) queueMicrotask(() => send(stream, events));
      return Promise.resolve(`stream-${streams.length}`);
    },
  );
  return { streams, script: (...events) => void scripts.push(...events) };
}

export function makeSession(extra: Partial<Session> = {}): Session {
  return {
    id: "s1",
    title: "Derivadas",
    goal: "entender derivadas",
    mode: "teach",
    phase: "probe",
    plan: null,
    created_at: 1,
    updated_at: 1,
    message_count: 1,
    doc_id: null,
    subject: null,
    ...extra,
  };
}

let nextId = 1;

export function message(
  role: "user" | "assistant",
  body: MessageRecord["body"],
  sessionId = "s1",
): MessageRecord {
  nextId++;
  return {
    id: `m${nextId}`,
    session_id: sessionId,
    role,
    body,
    created_at: nextId,
  };
}

/** A message_add that answers the record it would store, and keeps it in `stored`. */
export function storeInto(stored: MessageRecord[]) {
  return (sessionId: string, role: string, body: MessageRecord["body"]) => {
    const record = message(role as MessageRecord["role"], body, sessionId);
    stored.push(record);
    return Promise.resolve(record);
  };
}
