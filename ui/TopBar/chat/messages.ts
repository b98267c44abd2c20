// Turns a session's stored messages into the model's conversation, and writes the context
// block that tells the model where the learner stands. The texts are the hosted prompts'
// contract: keep them exact.
import type {
  ChatMessage,
  DocPassage,
  DocumentRecord,
  GraphData,
  Json,
  MessageRecord,
  Part,
  Session,
} from "../../ipc";
import { readLearnerBody, readTutorBody, type LearnerBody } from "./reply";

const RECENT_READS = 2;
const DIGEST_LIMIT = 80;
const OUTLINE_LIMIT = 200;

function isBlank(text: string | undefined): boolean {
  return text === undefined || text.trim() === "";
}

/** The annotated text of one learner message. */
export function learnerText(body: LearnerBody): string {
  if (body.source) return body.text;
  const lines: string[] = [];
  const { choice } = body;
  if (choice) {
    lines.push(`[answer] option ${choice.index + 1}`);
    if (choice.correct === null)
      lines.push(
        choice.survey
          ? "[self-report] not graded"
          : "[not auto-graded] your question had no answer key: tell the learner whether this option is right before going on",
      );
    else if (choice.correct) lines.push("[auto-graded] correct");
    else
      lines.push(
        `[auto-graded] incorrect (correct is option ${(choice.correctIndex ?? 0) + 1})`,
      );
  }
  if (body.page !== undefined)
    lines.push(
      `[about p. ${body.page}] asked while looking at this page of the document; its text follows.`,
    );
  if (!isBlank(body.text))
    lines.push(choice ? `[comment] ${body.text}` : body.text);
  if (body.confidence !== undefined)
    lines.push(`[confidence] ${body.confidence}/100`);
  if (!isBlank(body.thinking)) lines.push(`[thinking] ${body.thinking}`);
  if (body.ink !== undefined)
    lines.push(
      body.inkTranscript
        ? `[ink] transcript of handwritten work:\n${body.inkTranscript}`
        : "[ink] handwritten work attached",
    );
  return lines.length > 0 ? lines.join("\n") : "(empty)";
}

/** The image part of a base64 data URL, or null when the text is not one. */
export function imagePart(dataUrl: string): Part | null {
  const match = /^data:([^;]*);base64,(.*)$/.exec(dataUrl);
  return match
    ? { type: "image", media_type: match[1]!, data: match[2]! }
    : null;
}

/** The model's conversation; `context` goes last in the learner's final message. */
export function buildMessages(
  messages: MessageRecord[],
  context?: string,
): ChatMessage[] {
  let drawing = -1;
  const reads: number[] = [];
  messages.forEach((message, i) => {
    if (message.role === "assistant") return;
    const body = readLearnerBody(message.body);
    if (body.ink !== undefined) drawing = i;
    if (body.source) reads.push(i);
  });
  const recentReads = new Set(reads.slice(-RECENT_READS));

  const out: ChatMessage[] = [];
  messages.forEach((message, i) => {
    if (message.role === "assistant") {
      const { text } = readTutorBody(message.body);
      if (text !== "")
        out.push({ role: "assistant", content: [{ type: "text", text }] });
      return;
    }
    const body = readLearnerBody(message.body);
    const text =
      body.source && !recentReads.has(i)
        ? `[source] pages ${body.source.pages.join(", ")} were read earlier; request them again with zw-read if you need the exact text.`
        : learnerText(body);
    const parts: Part[] = [{ type: "text", text }];
    if (i === drawing && body.ink !== undefined && !body.inkTranscript) {
      const image = imagePart(body.ink);
      if (image) parts.push(image);
    }
    const last = out[out.length - 1];
    if (last?.role === "user") last.content.push(...parts);
    else out.push({ role: "user", content: parts });
  });

  const last = out[out.length - 1];
  if (context !== undefined && last?.role === "user") {
    // Everything up to the learner's newest text is the prefix the service may cache.
    for (let i = last.content.length - 1; i >= 0; i--) {
      const part = last.content[i]!;
      if (part.type === "text") {
        last.content[i] = { ...part, cache: true };
        break;
      }
    }
    last.content.push({ type: "text", text: context });
  }
  return out;
}

/** The distinct words of a text longer than two characters, accents dropped. */
export function wordSet(text: string): Set<string> {
  const words = text
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .split(/[^a-z0-9]+/)
    .filter((word) => word.length > 2);
  return new Set(words);
}

/** The propositions the learner was taught, those nearest the goal first. */
export function graphDigest(
  graph: GraphData,
  goal: string,
  limit = DIGEST_LIMIT,
): string {
  if (graph.nodes.length === 0)
    return "(empty: this is the learner's first session)";
  const goalWords = wordSet(goal);
  const scored = graph.nodes.map((node) => {
    let score = 0;
    for (const word of wordSet(`${node.label} ${node.statement}`))
      if (goalWords.has(word)) score++;
    return { node, score, created: node.created_at ?? 0 };
  });
  // Array sort is stable: nodes equal in both keys keep graph_get's order.
  scored.sort((a, b) => b.score - a.score || b.created - a.created);
  return scored
    .slice(0, limit)
    .map(({ node }) => `- ${node.id}: ${node.statement}`)
    .join("\n");
}

type OutlineEntry = { title: string; page: number; depth?: number };

function isOutlineEntry(entry: Json): entry is OutlineEntry {
  return (
    entry !== null &&
    typeof entry === "object" &&
    !Array.isArray(entry) &&
    typeof entry.title === "string" &&
    typeof entry.page === "number" &&
    (entry.depth === undefined || typeof entry.depth === "number")
  );
}

function outlineOf(doc: DocumentRecord): OutlineEntry[] {
  return Array.isArray(doc.outline) ? doc.outline.filter(isOutlineEntry) : [];
}

function reference(passage: DocPassage): string {
  return passage.page_start === passage.page_end
    ? `p. ${passage.page_start}`
    : `pp. ${passage.page_start}-${passage.page_end}`;
}

/** The document part of the context: its outline and this turn's passages. */
export function docBlock(doc: DocumentRecord, passages: DocPassage[]): string {
  const entries = outlineOf(doc).slice(0, OUTLINE_LIMIT);
  const outline =
    entries.length > 0
      ? entries
          .map(
            (entry) =>
              `${"  ".repeat(entry.depth ?? 0)}- ${entry.title} (p. ${entry.page})`,
          )
          .join("\n")
      : "(the PDF has no outline; read early pages to find the table of contents)";
  const excerpts =
    passages.length > 0
      ? passages
          .map((passage) => `[${reference(passage)}]\n${passage.text}`)
          .join("\n\n---\n\n")
      : "(no excerpt matched this turn)";
  return `SOURCE DOCUMENT\nTitle: ${doc.title} (${doc.pages} pages)\n\nOUTLINE\n${outline}\n\nRELEVANT EXCERPTS\n${excerpts}`;
}

/** The context block of a turn: goal, phase, plan as stored, known ideas and the document. */
export function appContext(
  session: Session,
  graph: GraphData,
  documentBlock?: string,
): string {
  const pieces = [
    "[app context]",
    `LEARNER GOAL\n${session.goal}`,
    `CURRENT PHASE\n${session.phase}`,
    session.plan != null ? `CURRENT PLAN\n${JSON.stringify(session.plan)}` : "",
    `KNOWLEDGE GRAPH (propositions the learner has already been taught)\n${graphDigest(graph, session.goal)}`,
    documentBlock ?? "",
    "[end of app context]",
  ];
  return pieces.filter((piece) => piece !== "").join("\n\n");
}
