import { invoke } from "../core";
import type { Json } from "./json";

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

/** The short reference to a session that search and node details answer. */
export type SessionRef = { id: string; title: string; goal: string };

export type MessageRecord = {
  id: string;
  session_id: string;
  role: "user" | "assistant";
  body: { [key: string]: Json };
  created_at: number;
};

/** A message as the database answers it: a stored body that does not parse comes as null. */
export type StoredMessage = Omit<MessageRecord, "body"> & {
  body: MessageRecord["body"] | null;
};

/** A session with its messages, oldest first. */
export type SessionDetail = { session: Session; messages: StoredMessage[] };

// Snippets mark each matched word with U+0002 before and U+0003 after it.
export type MessageHit = {
  id: string;
  session_id: string;
  session_title: string;
  role: string;
  snippet: string;
};

export type IdeaHit = { id: string; label: string; statement: string };

export type PassageHit = {
  doc_id: string;
  doc_title: string;
  page: number;
  snippet: string;
};

export type SearchResult = {
  sessions: SessionRef[];
  messages: MessageHit[];
  ideas: IdeaHit[];
  passages: PassageHit[];
};

export const sessionCommands = {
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
  sessionGet: (id: string) => invoke<SessionDetail>("session_get", { id }),
  sessionUpdate: (id: string, patch: { [key: string]: Json }) =>
    invoke<null>("session_update", { id, patch }),
  sessionDelete: (id: string) => invoke<null>("session_delete", { id }),
  sessionTrash: (id: string) => invoke<null>("session_trash", { id }),
  sessionRestore: (id: string) => invoke<null>("session_restore", { id }),
  sessionSetSubject: (id: string, subject: string | null) =>
    invoke<null>("session_set_subject", { id, subject }),
  exportSave: (name: string, content: string) =>
    invoke<string>("export_save", { name, content }),
  messageAdd: (
    sessionId: string,
    role: string,
    body: { [key: string]: Json },
  ) => invoke<MessageRecord>("message_add", { sessionId, role, body }),
  messageUpdate: (id: string, body: { [key: string]: Json }) =>
    invoke<null>("message_update", { id, body }),
  search: (text: string) => invoke<SearchResult>("search", { text }),
};
