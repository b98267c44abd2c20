import { invoke } from "../core";
import type { SessionRef } from "./sessions";

export type GraphNode = {
  id: string;
  label: string;
  statement: string;
  session_id: string | null;
  created_at: number;
};

export type GraphEdge = { src: string; dst: string };

export type GraphData = { nodes: GraphNode[]; edges: GraphEdge[] };

/** A node's schedule as it stood when the card was built; times in ms. */
export type ReviewCard = {
  node: GraphNode;
  due: number;
  last_review: number;
  reps: number;
  lapses: number;
  recall: number;
  /** The days that ratings 1 to 4 would give. */
  intervals: [number, number, number, number];
  premises: string[];
};

export type NodeDetail = {
  card: ReviewCard | null;
  sessions: SessionRef[];
  /** [session id, message id] of the message that first taught the node. */
  origin: [string, string] | null;
};

/** [node id, recall] for every scheduled node. */
export type NodeRecall = [string, number];

export type ReviewStats = {
  due: number;
  done_today: number;
  total: number;
  /** The first due time after today, in ms; null when there is none. */
  next_due: number | null;
};

export type ActivityDay = { day: string; reviews: number; messages: number };

export type ActivityReport = {
  days: ActivityDay[];
  streak: number;
  best: number;
  /** Whether today is the latest active day. */
  today: boolean;
};

export const reviewCommands = {
  graphGet: () => invoke<GraphData>("graph_get", {}),
  graphUpsert: (
    sessionId: string | null,
    nodes: Pick<GraphNode, "id" | "label" | "statement">[],
    edges: GraphEdge[],
  ) => invoke<null>("graph_upsert", { sessionId, nodes, edges }),
  reviewsDue: (until: number, limit?: number) =>
    invoke<ReviewCard[]>("reviews_due", { until, limit: limit ?? 50 }),
  reviewStats: (until: number, dayStart: number) =>
    invoke<ReviewStats>("review_stats", { until, dayStart }),
  /** Answers the node's next due time, in ms. */
  reviewGrade: (nodeId: string, rating: number) =>
    invoke<number>("review_grade", { nodeId, rating }),
  reviewCard: (nodeId: string) =>
    invoke<ReviewCard | null>("review_card", { nodeId }),
  graphRecall: () => invoke<NodeRecall[]>("graph_recall", {}),
  nodeDetail: (id: string) => invoke<NodeDetail>("node_detail", { id }),
  activity: (offsetMin: number, today: string, since: string) =>
    invoke<ActivityReport>("activity", { offsetMin, today, since }),
  remind: (title: string, body: string) =>
    invoke<null>("remind", { title, body }),
};
