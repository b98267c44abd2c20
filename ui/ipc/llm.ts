import type { ChatRequest, StreamEvent, UsageEvent } from "./types";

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
