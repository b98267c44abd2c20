import { Channel, invoke } from "../core";
import type {
  AccountRecord,
  ActivityReport,
  DictationEvent,
  DocumentRecord,
  GraphData,
  GraphEdge,
  GraphNode,
  Json,
  MessageRecord,
  ReviewStats,
  Session,
  Settings,
  UsageEvent,
  UsageSummary,
} from "./types";

// Records whose shape belongs to the area that answers them; typed there.
type Answer = unknown;

function channelOf<T>(handler: (message: T) => void): Channel<T> {
  const channel = new Channel<T>();
  channel.onmessage = handler;
  return channel;
}

/**
 * One method per back-end command. Each returns the invoke promise as it is:
 * a failed command rejects with its own error text, unchanged.
 */
export const ipcCommands = {
  settingsGet: () => invoke<Settings>("settings_get", {}),
  settingsSave: (settings: Settings) =>
    invoke<null>("settings_save", { settings }),
  openUrl: (url: string) => invoke<null>("open_url", { url }),

  accountGet: () => invoke<AccountRecord | null>("account_get", {}),
  accountSignup: (email: string, password: string, terms: string) =>
    invoke<null>("account_signup", { email, password, terms }),
  accountForgot: (email: string) => invoke<null>("account_forgot", { email }),
  accountVerify: (email: string, code: string, password?: string | null) =>
    invoke<AccountRecord | null>("account_verify", {
      email,
      code,
      password: password ?? null,
    }),
  accountLogin: (email: string, password: string) =>
    invoke<AccountRecord | null>("account_login", { email, password }),
  accountChangePassword: (current: string, password: string) =>
    invoke<null>("account_change_password", { current, password }),
  accountSetName: (name: string) =>
    invoke<AccountRecord | null>("account_set_name", { name }),
  accountDevices: () => invoke<Answer>("account_devices", {}),
  accountRevokeDevice: (id: string) =>
    invoke<null>("account_revoke_device", { id }),
  accountDelete: (password: string) =>
    invoke<null>("account_delete", { password }),
  accountLogout: () => invoke<null>("account_logout", {}),

  sessionsList: () => invoke<Session[]>("sessions_list", {}),
  sessionCreate: (
    title: string,
    goal: string,
    mode: string,
    docId?: string | null,
  ) =>
    invoke<Session>("session_create", {
      title,
      goal,
      mode,
      docId: docId ?? null,
    }),
  sessionGet: (id: string) => invoke<Answer>("session_get", { id }),
  sessionUpdate: (id: string, patch: { [key: string]: Json }) =>
    invoke<Answer>("session_update", { id, patch }),
  sessionDelete: (id: string) => invoke<null>("session_delete", { id }),
  sessionTrash: (id: string) => invoke<null>("session_trash", { id }),
  sessionRestore: (id: string) => invoke<null>("session_restore", { id }),
  sessionSetSubject: (id: string, subject: string | null) =>
    invoke<Answer>("session_set_subject", { id, subject }),
  exportSave: (name: string, content: string) =>
    invoke<string>("export_save", { name, content }),
  messageAdd: (
    sessionId: string,
    role: string,
    body: { [key: string]: Json },
  ) => invoke<MessageRecord>("message_add", { sessionId, role, body }),
  messageUpdate: (id: string, body: { [key: string]: Json }) =>
    invoke<null>("message_update", { id, body }),
  search: (text: string) => invoke<Answer>("search", { text }),

  graphGet: () => invoke<GraphData>("graph_get", {}),
  graphUpsert: (
    sessionId: string | null,
    nodes: GraphNode[],
    edges: GraphEdge[],
  ) => invoke<null>("graph_upsert", { sessionId, nodes, edges }),
  reviewsDue: (until: number, limit?: number) =>
    invoke<Answer>("reviews_due", { until, limit: limit ?? 50 }),
  reviewStats: (until: number, dayStart: number) =>
    invoke<ReviewStats>("review_stats", { until, dayStart }),
  reviewGrade: (nodeId: string, rating: number) =>
    invoke<Answer>("review_grade", { nodeId, rating }),
  reviewCard: (nodeId: string) => invoke<Answer>("review_card", { nodeId }),
  graphRecall: () => invoke<Answer>("graph_recall", {}),
  nodeDetail: (id: string) => invoke<Answer>("node_detail", { id }),
  activity: (offsetMin: number, today: string, since: string) =>
    invoke<ActivityReport>("activity", { offsetMin, today, since }),
  remind: (title: string, body: string) =>
    invoke<null>("remind", { title, body }),

  usageAdd: (sessionId: string | null, model: string, usage: UsageEvent) =>
    invoke<null>("usage_add", {
      sessionId,
      model,
      input: usage.input,
      output: usage.output,
      cacheRead: usage.cache_read ?? 0,
      cacheWrite: usage.cache_write ?? 0,
    }),
  usageSummary: (sessionId: string | null) =>
    invoke<UsageSummary>("usage_summary", { sessionId }),
  usageStats: () => invoke<Answer>("usage_stats", {}),
  listModels: (providerId: string) =>
    invoke<Answer>("list_models", { providerId }),
  llmCancel: (streamId: string) => invoke<null>("llm_cancel", { streamId }),

  docCreate: (input: { [key: string]: Json }) =>
    invoke<DocumentRecord>("doc_create", { input }),
  docFilePut: (id: string, bytes: Uint8Array) =>
    invoke<null>("doc_file_put", bytes, { headers: { "x-doc-id": id } }),
  docFile: (id: string) => invoke<ArrayBuffer>("doc_file", { id }),
  docsList: () => invoke<DocumentRecord[]>("docs_list", {}),
  docGet: (id: string) => invoke<DocumentRecord | null>("doc_get", { id }),
  docRename: (id: string, title: string) =>
    invoke<null>("doc_rename", { id, title }),
  docDelete: (id: string) => invoke<null>("doc_delete", { id }),
  docPages: (id: string, from: number, to: number) =>
    invoke<Answer>("doc_pages", { id, from, to }),
  docSearch: (id: string, text: string, limit?: number) =>
    invoke<Answer>("doc_search", { id, text, limit: limit ?? 6 }),

  dictationModels: () => invoke<Answer>("dictation_models", {}),
  dictationDownload: (id: string, onProgress: (bytes: number) => void) =>
    invoke<null>("dictation_download", {
      id,
      onProgress: channelOf(onProgress),
    }),
  dictationRemove: (id: string) => invoke<null>("dictation_remove", { id }),
  dictationStart: (
    model: string,
    language: string,
    hint: string,
    onEvent: (event: DictationEvent) => void,
  ) =>
    invoke<null>("dictation_start", {
      model,
      language,
      hint,
      onEvent: channelOf(onEvent),
    }),
  dictationStop: () => invoke<null>("dictation_stop", {}),
  dictationCancel: () => invoke<null>("dictation_cancel", {}),
};

export type IpcCommands = typeof ipcCommands;
