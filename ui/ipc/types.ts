// Records as the back end answers them. Field names are the wire names; records
// that other parts of the program extend keep their unknown fields.

export type Json =
  null | boolean | number | string | Json[] | { [key: string]: Json };

export type ModelRef = { provider_id: string; model: string };

export type TutorPrefs = {
  language: string;
  level: string;
  style: string;
  length: string;
  about: string;
  area: string;
  [key: string]: unknown;
};

export type Settings = {
  tutor?: Partial<TutorPrefs> | null;
  teacher?: ModelRef;
  vision?: ModelRef;
  [key: string]: unknown;
};

export type SessionMode = "teach" | "practice";
export type SessionPhase = "probe" | "plan" | "teach" | "practice" | "done";

export type Session = {
  id: string;
  title: string;
  goal: string;
  mode: SessionMode;
  phase: SessionPhase;
  plan: Json;
  created_at: number;
  updated_at: number;
  message_count: number;
  doc_id: string | null;
  subject: string | null;
};

export type MessageRecord = {
  id: string;
  session_id: string;
  role: "user" | "assistant";
  body: { [key: string]: Json };
  created_at: number;
};

export type GraphNode = {
  id: string;
  label: string;
  statement: string;
  session_id: string | null;
  created_at: number;
};

export type GraphEdge = { src: string; dst: string };

export type GraphData = { nodes: GraphNode[]; edges: GraphEdge[] };

export type UsageSummary = {
  session_cost: number;
  session_tokens: number;
  total_cost: number;
};

export type ReviewStats = { due: number; [key: string]: unknown };

export type ActivityDay = { day: string; reviews: number; messages: number };

export type ActivityReport = { days: ActivityDay[]; [key: string]: unknown };

export type DocumentRecord = {
  id: string;
  title: string;
  file_name: string;
  pages: number;
  chars: number;
  outline: Json;
  created_at: number;
};

export type AccountRecord = {
  email: string;
  name?: string;
  models?: string[];
  offline?: boolean;
  [key: string]: unknown;
};

/** The `usage` event of a model stream; the cache counts may be missing or null. */
export type UsageEvent = {
  input: number;
  output: number;
  cache_read?: number | null;
  cache_write?: number | null;
};

export type DictationEvent = { [key: string]: Json };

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
