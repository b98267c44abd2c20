// Message bodies and the fenced blocks the tutor embeds in its replies.
import type { Json, MessageRecord, SessionPhase } from "../../ipc";

export type AnswerChoice = {
  index: number;
  correct: boolean | null;
  /** Absent when the question had no answer key. */
  correctIndex?: number;
  survey: boolean;
};

/** A learner message's body; keys a message does not use are left out, never null. */
export type LearnerBody = {
  text: string;
  choice?: AnswerChoice;
  confidence?: number;
  thinking?: string;
  /** A PNG data URL. */
  ink?: string;
  inkTranscript?: string;
  page?: number;
  hidden?: true;
  source?: { pages: number[] };
};

export type TutorBody = { text: string; error?: string };

export type QuestionKind = "open" | "choice" | "ink";

export type TutorQuestion = {
  kind: QuestionKind;
  prompt: string;
  options?: string[];
  answer?: number;
  survey: boolean;
};

export type StepStatus = "known" | "todo" | "current" | "done";

export type LessonStep = {
  id: string;
  label: string;
  status: StepStatus;
  deps: string[];
};

export type LessonPlan = { goal: string; nodes: LessonStep[] };

export type LearnedNode = {
  id: string;
  label: string;
  statement: string;
  premises: string[];
};

export type ReplyBlock =
  | { type: "md"; text: string }
  | { type: "question"; question: TutorQuestion }
  | { type: "plan"; plan: LessonPlan }
  | { type: "learned"; nodes: LearnedNode[] }
  | { type: "phase"; phase: SessionPhase }
  | { type: "read"; pages: number[] };

type Body = Record<string, unknown>;

const PHASES: readonly string[] = [
  "probe",
  "plan",
  "teach",
  "practice",
  "done",
];
const MAX_READ_PAGES = 6;

// Without the u flag \b is ASCII-only, so "Você sabe" does not match: kept on purpose, the
// hosted prompts are tuned against exactly this test.
const SURVEY =
  /\b(voc[êe]|seu|sua|you|your)\b[^?]*\b(sabe|conhece|experi[êe]ncia|familiaridade|n[íi]vel|confort|estudou|j[áa] viu|know|experience|familiar|comfortable)/i;

/** The graph's node id form: lower case, accents dropped, runs of other characters as "-". */
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "");
}

function isBody(value: unknown): value is Body {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function decodeQuestion(body: Body): ReplyBlock | null {
  const { prompt } = body;
  if (typeof prompt !== "string") return null;
  const looksLikeSurvey = SURVEY.test(prompt);
  const kind: QuestionKind =
    body.kind === "choice" || body.kind === "ink" ? body.kind : "open";
  const question: TutorQuestion = {
    kind,
    prompt,
    survey: body.survey === true || looksLikeSurvey,
  };
  if (Array.isArray(body.options))
    question.options = body.options.map((option) => String(option));
  const { answer } = body;
  // A key outside a choice question's options would grade every pick as wrong; a question
  // without options keeps its key.
  const inRange =
    question.options === undefined ||
    (typeof answer === "number" &&
      answer >= 0 &&
      answer < question.options.length);
  if (
    typeof answer === "number" &&
    Number.isInteger(answer) &&
    !looksLikeSurvey &&
    inRange
  )
    question.answer = answer;
  return { type: "question", question };
}

function decodePlan(body: Body): ReplyBlock | null {
  if (!Array.isArray(body.nodes)) return null;
  const nodes = body.nodes.filter(
    (node): node is LessonStep => isBody(node) && Boolean(node.id),
  );
  const goal = body.goal == null ? "" : String(body.goal);
  return { type: "plan", plan: { goal, nodes } };
}

function decodeLearned(body: Body): ReplyBlock | null {
  if (!Array.isArray(body.nodes)) return null;
  const nodes: LearnedNode[] = [];
  for (const entry of body.nodes as unknown[]) {
    if (!isBody(entry) || !entry.id || !entry.statement) continue;
    const id = slugify(String(entry.id));
    // An id of only non-Latin script or punctuation would merge unrelated ideas into "".
    if (id === "") continue;
    const premises = Array.isArray(entry.premises)
      ? entry.premises
          .map((premise) => slugify(String(premise)))
          .filter((premise) => premise !== "")
      : [];
    nodes.push({
      id,
      label: String(entry.label ?? entry.id),
      statement: String(entry.statement),
      premises,
    });
  }
  return { type: "learned", nodes };
}

function decodePhase(body: Body): ReplyBlock | null {
  return typeof body.phase === "string" && PHASES.includes(body.phase)
    ? { type: "phase", phase: body.phase as SessionPhase }
    : null;
}

/** A page entry: a JSON number or a decimal string; booleans, null and arrays are not pages. */
function pageNumber(entry: unknown): number | null {
  if (typeof entry === "number") return entry;
  if (typeof entry === "string" && /^\s*[+-]?\d+(\.\d*)?\s*$/.test(entry))
    return Number(entry);
  return null;
}

function decodeRead(body: Body): ReplyBlock | null {
  if (!Array.isArray(body.pages)) return null;
  const pages = new Set<number>();
  for (const entry of body.pages as unknown[]) {
    const page = pageNumber(entry);
    if (page !== null && Number.isInteger(page) && page >= 1) pages.add(page);
  }
  if (pages.size === 0) return null;
  const sorted = [...pages].sort((a, b) => a - b).slice(0, MAX_READ_PAGES);
  return { type: "read", pages: sorted };
}

type StoredBody = MessageRecord["body"];

const isIndex = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0;

function readChoice(value: Json | undefined): AnswerChoice | undefined {
  if (!isBody(value) || !isIndex(value.index)) return undefined;
  const choice: AnswerChoice = {
    index: value.index,
    // null marks an answer nobody grades; anything else is a verdict.
    correct: value.correct === null ? null : value.correct === true,
    survey: value.survey === true,
  };
  if (typeof value.correctIndex === "number")
    choice.correctIndex = value.correctIndex;
  return choice;
}

function readSource(value: Json | undefined): LearnerBody["source"] {
  if (!isBody(value)) return undefined;
  const pages = Array.isArray(value.pages) ? value.pages : [];
  return {
    pages: pages.filter((page): page is number => typeof page === "number"),
  };
}

/** A stored learner body; a key of the wrong type reads as absent. */
export function readLearnerBody(body: StoredBody): LearnerBody {
  const read: LearnerBody = {
    text: typeof body.text === "string" ? body.text : "",
  };
  const choice = readChoice(body.choice);
  if (choice) read.choice = choice;
  if (typeof body.confidence === "number") read.confidence = body.confidence;
  if (typeof body.thinking === "string") read.thinking = body.thinking;
  if (typeof body.ink === "string") read.ink = body.ink;
  if (typeof body.inkTranscript === "string")
    read.inkTranscript = body.inkTranscript;
  if (typeof body.page === "number") read.page = body.page;
  if (body.hidden === true) read.hidden = true;
  const source = readSource(body.source);
  if (source) read.source = source;
  return read;
}

/** A learner body as the command map stores it, with the absent keys left out. */
export function learnerJson(body: LearnerBody): StoredBody {
  const json: StoredBody = { text: body.text };
  if (body.choice) {
    const { correctIndex, ...choice } = body.choice;
    json.choice =
      correctIndex === undefined ? choice : { ...choice, correctIndex };
  }
  if (body.confidence !== undefined) json.confidence = body.confidence;
  if (body.thinking !== undefined) json.thinking = body.thinking;
  if (body.ink !== undefined) json.ink = body.ink;
  if (body.inkTranscript !== undefined) json.inkTranscript = body.inkTranscript;
  if (body.page !== undefined) json.page = body.page;
  if (body.hidden) json.hidden = true;
  if (body.source) json.source = { pages: body.source.pages };
  return json;
}

/** A stored tutor body; a reply with no text reads as "". */
export function readTutorBody(body: StoredBody): TutorBody {
  const read: TutorBody = {
    text: typeof body.text === "string" ? body.text : "",
  };
  if (typeof body.error === "string") read.error = body.error;
  return read;
}

const DECODERS: Record<string, (body: Body) => ReplyBlock | null> = {
  "zw-question": decodeQuestion,
  "zw-plan": decodePlan,
  "zw-learned": decodeLearned,
  "zw-phase": decodePhase,
  "zw-read": decodeRead,
};

function decodeBlock(tag: string, json: string): ReplyBlock | null {
  const decoder = DECODERS[tag];
  if (!decoder) return null;
  let body: unknown;
  try {
    body = JSON.parse(json);
  } catch {
    return null;
  }
  return isBody(body) ? decoder(body) : null;
}

const BARE_PAGES = /\{\s*"pages"\s*:\s*\[[\d,\s]*\]\s*\}/;
const TOOL_MARKUP =
  /```|zw-read|invoke|antml|function_calls|parameter|[<>:/"=\s]/g;

// A page request the model wrote as bare JSON, or inside tool-call markup, instead of a block.
function barePageRequest(text: string): ReplyBlock | null {
  const match = BARE_PAGES.exec(text);
  if (!match) return null;
  const rest =
    text.slice(0, match.index) + text.slice(match.index + match[0].length);
  if (rest.replace(TOOL_MARKUP, "") !== "") return null;
  return decodeBlock("zw-read", match[0]);
}

function pushMarkdown(items: ReplyBlock[], text: string): void {
  if (text.trim() !== "") items.push({ type: "md", text });
}

const BLOCK = /```(zw-[a-z]+)[^\n]*\n([\s\S]*?)```/g;
const OPENING = "```zw-";

function pushBlock(items: ReplyBlock[], match: RegExpExecArray): void {
  const item = decodeBlock(match[1]!, match[2]!);
  if (item) items.push(item);
}

// A question followed only by blocks is shown after them, where the learner answers it.
function questionLast(items: ReplyBlock[]): ReplyBlock[] {
  const first = items.findIndex((item) => item.type === "question");
  if (
    first >= 0 &&
    first < items.length - 1 &&
    items.slice(first + 1).every((item) => item.type !== "md")
  )
    items.push(...items.splice(first, 1));
  return items;
}

/**
 * The items of a reply: Markdown between blocks, kept as written, and the decoded blocks. The
 * streaming form hides a block still arriving.
 */
export function parseReply(text: string, streaming = false): ReplyBlock[] {
  if (!streaming) {
    const read = barePageRequest(text);
    if (read) return [read];
  }
  const items: ReplyBlock[] = [];
  let end = 0;
  for (const match of text.matchAll(BLOCK)) {
    pushMarkdown(items, text.slice(end, match.index));
    end = match.index + match[0].length;
    pushBlock(items, match);
  }
  let tail = text.slice(end);
  if (streaming) {
    const open = tail.indexOf(OPENING);
    if (open >= 0) tail = tail.slice(0, open);
  }
  pushMarkdown(items, tail);
  return questionLast(items);
}

/**
 * parseReply for a reply that grows at its end: while it streams, each call reads on from
 * where the last stopped, so a closed block is found once and the text before it is not
 * searched again. A text that is no continuation, and the finished reply, are read whole.
 */
export function makeReplyParser(): (
  text: string,
  streaming: boolean,
) => ReplyBlock[] {
  let before = "";
  // The items before `end`, where the last closed block ends.
  let closed: ReplyBlock[] = [];
  let end = 0;
  // The first opening after `end` (the streaming form hides from there), the first that may
  // yet begin a block, and where the search for more of either goes on.
  let firstOpen = -1;
  let open = -1;
  let openFrom = 0;
  let closeFrom = 0;
  const sticky = new RegExp(BLOCK.source, "y");
  return (text, streaming) => {
    if (!streaming || !text.startsWith(before)) {
      closed = [];
      end = 0;
      firstOpen = open = -1;
      openFrom = 0;
    }
    before = streaming ? text : "";
    if (!streaming) return parseReply(text);
    for (;;) {
      if (open < 0) {
        open = text.indexOf(OPENING, openFrom);
        if (open < 0) {
          // An opening may straddle the end of this text.
          openFrom = Math.max(end, text.length - OPENING.length + 1);
          break;
        }
        if (firstOpen < 0) firstOpen = open;
        closeFrom = open + 3;
      }
      // A block needs a closing fence: without a new one, it is still arriving.
      if (text.indexOf("```", closeFrom) >= 0) {
        sticky.lastIndex = open;
        const match = sticky.exec(text);
        if (match) {
          pushMarkdown(closed, text.slice(end, open));
          end = open + match[0].length;
          pushBlock(closed, match);
          firstOpen = open = -1;
          openFrom = end;
          continue;
        }
      }
      closeFrom = Math.max(open + 3, text.length - 2);
      // An opening without a letter after it never begins a block: look past it.
      const letter = text.charCodeAt(open + OPENING.length);
      if (
        open + OPENING.length < text.length &&
        !(letter >= 97 && letter <= 122)
      ) {
        openFrom = open + 1;
        open = -1;
        continue;
      }
      break;
    }
    const items = [...closed];
    pushMarkdown(
      items,
      text.slice(end, firstOpen < 0 ? text.length : firstOpen),
    );
    return questionLast(items);
  };
}

/** The question of the last question item of a whole reply, or null. */
export function lastQuestion(text: string): TutorQuestion | null {
  const items = parseReply(text);
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i]!;
    if (item.type === "question") return item.question;
  }
  return null;
}
