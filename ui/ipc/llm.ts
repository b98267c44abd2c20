import { Channel, invoke } from "../core";

/** The provider id of the maker's hosted tutor service in model references. */
export const HOSTED_PROVIDER_ID = "nivora";
/** Fired on the window when a call of the hosted model has ended. */
export const ACCOUNT_USED_EVENT = "nivora-used";

/** One content block of a model message. */
export type Part =
  | { type: "text"; text: string; cache?: boolean }
  | { type: "image"; media_type: string; data: string };

export type ChatMessage = { role: "user" | "assistant"; content: Part[] };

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

/** Names the hosted service's system prompt for a call; the service holds the prompts. */
export type PromptDescriptor =
  | {
      id: "tutor";
      mode: string;
      source: boolean;
      tutor: {
        level: string;
        style: string;
        length: string;
        language: string;
        about: string;
      };
    }
  | { id: "review-ask" | "review-grade"; language: string };

export type ChatRequest = {
  provider_id: string;
  model: string;
  messages: ChatMessage[];
  system?: string;
  prompt?: PromptDescriptor;
  max_tokens?: number;
  cache_system?: boolean;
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

/** `cancel()` settles once `llm_cancel` has answered, or at once when there is nothing to stop. */
export type StreamHandle = { cancel: () => Promise<void> };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Streams one model call: every event of its channel reaches `onEvent` in order; a call that
 * fails before streaming reaches it as one error event with the command's text.
 */
export function llmStream(
  request: ChatRequest,
  onEvent: (event: StreamEvent) => void,
): StreamHandle {
  const hosted = request.provider_id === HOSTED_PROVIDER_ID;
  const channel = new Channel<StreamEvent>((event) => {
    onEvent(event);
    // The account's balance changed once a hosted call has ended.
    if (hosted && event.type !== "delta" && event.type !== "usage")
      window.dispatchEvent(new Event(ACCOUNT_USED_EVENT));
  });
  const streamId = invoke<string>("llm_stream", { request, onEvent: channel });
  streamId.catch((error: unknown) =>
    onEvent({ type: "error", message: messageOf(error) }),
  );
  return {
    cancel: () =>
      streamId
        .then((id) => llmCommands.llmCancel(id))
        .then(
          () => {},
          () => {
            // A stream that never started or already ended has nothing to stop.
          },
        ),
  };
}

/** One model call's whole text and its last usage; rejects with a stream error's message. */
export function llmComplete(
  request: ChatRequest,
): Promise<{ text: string; usage: UsageEvent }> {
  return new Promise((resolve, reject) => {
    let text = "";
    let usage: UsageEvent = { input: 0, output: 0 };
    llmStream(request, (event) => {
      if (event.type === "delta") text += event.text;
      else if (event.type === "usage") {
        const { type: _type, ...counts } = event;
        usage = counts;
      } else if (event.type === "done") resolve({ text, usage });
      else reject(new Error(event.message));
    });
  });
}
