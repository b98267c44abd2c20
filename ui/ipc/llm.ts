import { invoke } from "../core";

/** The `usage` event of a model stream; the cache counts may be missing or null. */
export type UsageEvent = {
  input: number;
  output: number;
  cache_read?: number | null;
  cache_write?: number | null;
};

export type StreamEvent =
  | { type: "delta"; text: string }
  | ({ type: "usage" } & UsageEvent)
  | { type: "done" }
  | { type: "error"; message: string };

export type ChatRequest = {
  provider_id: string;
  model: string;
  [key: string]: unknown;
};

export type UsageSummary = {
  session_cost: number;
  session_tokens: number;
  total_cost: number;
};

/** Token counts since `since` (ms, null when unknown); costs over all calls. */
export type UsageStats = {
  total_cost: number;
  saved: number;
  prompt: number;
  cache_read: number;
  cache_write: number;
  calls: number;
  since: number | null;
};

export const llmCommands = {
  /** Answers the session's usage after this call is added. */
  usageAdd: (sessionId: string | null, model: string, usage: UsageEvent) =>
    invoke<UsageSummary>("usage_add", {
      sessionId,
      model,
      input: usage.input,
      output: usage.output,
      cacheRead: usage.cache_read ?? 0,
      cacheWrite: usage.cache_write ?? 0,
    }),
  usageSummary: (sessionId: string | null) =>
    invoke<UsageSummary>("usage_summary", { sessionId }),
  usageStats: () => invoke<UsageStats>("usage_stats", {}),
  /** Answers the model ids the hosted service offers, sorted. */
  listModels: (providerId: string) =>
    invoke<string[]>("list_models", { providerId }),
  llmCancel: (streamId: string) => invoke<null>("llm_cancel", { streamId }),
};

export type StreamHandle = { cancel: () => void };

// TODO: the tutor engine replaces these two with the `llm_stream` channel call;
// until it lands every model call ends at once with an error event.
const NOT_READY = "model streaming is not available yet";

export function llmStream(
  _request: ChatRequest,
  onEvent: (event: StreamEvent) => void,
): StreamHandle {
  queueMicrotask(() => onEvent({ type: "error", message: NOT_READY }));
  return { cancel: () => {} };
}

export function llmComplete(
  _request: ChatRequest,
): Promise<{ text: string; usage: UsageEvent }> {
  return Promise.reject(new Error(NOT_READY));
}
