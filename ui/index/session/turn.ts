// One tutor turn, from the stored conversation to the stored reply and what its blocks ask
// for. The screen drives it; everything here goes through the command map and the stream.
import {
  ipcCommands,
  llmStream,
  type ChatMessage,
  type ChatRequest,
  type DocPassage,
  type DocumentRecord,
  type Json,
  type MessageRecord,
  type PromptDescriptor,
  type Session,
  type StreamHandle,
  type TutorPrefs,
  type UsageEvent,
  type UsageSummary,
} from "../../ipc";
import { currentSettings, tutorPrefs } from "../../store";
import {
  appContext,
  buildMessages,
  docBlock,
  parseReply,
  readLearnerBody,
  readTutorBody,
  type LessonPlan,
} from "../../TopBar";

/** Page reads answered with page text in one learner turn. */
export const READ_LIMIT = 3;
const MAX_TOKENS = 8192;
const SEARCH_LIMIT = 6;
const QUERY_TAIL = 500;
// doc_pages answers at most this many pages from a run's first page.
const PAGES_PER_CALL = 12;

export const NO_SETTINGS = "Configurações não carregadas";
export const INTERRUPTED = "(interrompido)";
export const SEARCHING = "Consultando o material…";
export const THINKING = "Pensando…";
const NO_PAGE_TEXT =
  "(no extractable text on this page: it may be an image or a scan)";

export type TurnCallbacks = {
  onStatus: (status: string | null) => void;
  onDelta: (text: string) => void;
  onUsage?: (usage: UsageSummary) => void;
};

export type TurnResult = {
  message: MessageRecord;
  session: Session;
  followUp?: MessageRecord;
};

export type TutorTurn = { done: Promise<TurnResult>; cancel: () => void };

/**
 * A turn that failed after its reply was stored: the reply (and the session, once its update
 * went through) travel with the error, so the screen shows the reply and a retry does not ask
 * the model a second time.
 */
export class TurnFailure extends Error {
  constructor(
    message: string,
    readonly reply: MessageRecord,
    readonly session: Session | null,
  ) {
    super(message);
    this.name = "TurnFailure";
  }
}

export type TutorDescriptor = Extract<
  PromptDescriptor,
  { id: "tutor" }
>["tutor"];

/** What of the preferences the hosted prompt reads; the study area stays home. */
export function tutorDescriptor(prefs: TutorPrefs): TutorDescriptor {
  return {
    level: prefs.level,
    style: prefs.style,
    length: prefs.length,
    language: prefs.language,
    about: prefs.about,
  };
}

function isPageRead(message: MessageRecord): boolean {
  return (
    message.role === "user" && Boolean(readLearnerBody(message.body).source)
  );
}

function textOf(message: MessageRecord): string {
  return readTutorBody(message.body).text;
}

function planSteps(plan: Json): { label: string; status: string }[] {
  if (plan === null || typeof plan !== "object" || Array.isArray(plan))
    return [];
  const nodes = (plan as { nodes?: Json }).nodes;
  if (!Array.isArray(nodes)) return [];
  return nodes.filter(
    (node): node is { label: string; status: string } =>
      node !== null && typeof node === "object" && !Array.isArray(node),
  );
}

function newest(
  messages: MessageRecord[],
  test: (message: MessageRecord) => boolean,
): MessageRecord | undefined {
  for (let i = messages.length - 1; i >= 0; i--)
    if (test(messages[i]!)) return messages[i];
  return undefined;
}

/** The text the session's document is searched with for this turn. */
export function docQuery(session: Session, messages: MessageRecord[]): string {
  const pieces = [session.goal];
  for (const step of planSteps(session.plan))
    if (step.status === "current") pieces.push(String(step.label));
  const learner = newest(
    messages,
    (message) => message.role === "user" && !isPageRead(message),
  );
  if (learner) pieces.push(textOf(learner));
  const tutor = newest(messages, (message) => message.role === "assistant");
  if (tutor)
    pieces.push(
      textOf(tutor)
        .replace(/```[\s\S]*?```/g, "")
        .slice(-QUERY_TAIL),
    );
  return pieces.join(" ");
}

/**
 * Whether a page request made after `messages` gets a page-read message: every request of a
 * learner turn does up to the one that carries the limit text, so a model that keeps asking is
 * not called for ever.
 */
export function readAnswered(messages: MessageRecord[]): boolean {
  return withinReadLimit(currentReads(messages).count);
}

const withinReadLimit = (reads: number) => reads <= READ_LIMIT;

/** The tutor messages whose page request went past the limit, so no read answered it. */
export function unansweredReads(messages: MessageRecord[]): Set<string> {
  const ids = new Set<string>();
  let count = 0;
  for (const message of messages) {
    if (message.role === "assistant") {
      if (!withinReadLimit(count)) ids.add(message.id);
    } else count = isPageRead(message) ? count + 1 : 0;
  }
  return ids;
}

/** The page reads since the learner last wrote, and the pages they carry. */
export function currentReads(messages: MessageRecord[]): {
  count: number;
  pages: Set<number>;
} {
  const pages = new Set<number>();
  let count = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i]!;
    if (message.role !== "user") continue;
    const { source } = readLearnerBody(message.body);
    if (!source) break;
    count++;
    for (const page of source.pages ?? []) pages.add(page);
  }
  return { count, pages };
}

type Run = { first: number; last: number };

function runsOf(pages: number[]): Run[] {
  const runs: Run[] = [];
  for (const page of pages) {
    const run = runs[runs.length - 1];
    if (run && page === run.last + 1) run.last = page;
    else runs.push({ first: page, last: page });
  }
  return runs;
}

function runLabel(run: Run): string {
  return run.first === run.last
    ? String(run.first)
    : `${run.first}\u2013${run.last}`;
}

async function pageText(
  session: Session,
  pages: number[],
  onStatus: (status: string | null) => void,
): Promise<string> {
  const runs = runsOf(pages);
  onStatus(`Lendo p. ${runs.map(runLabel).join(", ")}…`);
  const docId = session.doc_id;
  const doc: DocumentRecord | null = docId
    ? await ipcCommands.docGet(docId)
    : null;
  const answers: DocPassage[][] = docId
    ? await Promise.all(
        runs.map((run) => ipcCommands.docPages(docId, run.first, run.last)),
      )
    : runs.map(() => []);
  const passages = answers.flat();
  const missing = pages.filter((page) => {
    const run = runs.find((r) => page >= r.first && page <= r.last)!;
    return (
      page >= run.first + PAGES_PER_CALL ||
      !passages.some((passage) => passage.page_start === page)
    );
  });
  const title = doc ? doc.title : "the document";
  const body = passages
    .map((passage) => {
      const text = passage.text.trim();
      return `[p. ${passage.page_start}]\n${text === "" ? NO_PAGE_TEXT : text}`;
    })
    .join("\n\n");
  let text = `[source] Text of the requested pages of "${title}":\n\n${body}`;
  if (missing.length > 0)
    text += `\n\n[source] Pages ${missing.join(", ")} do not exist; the document has ${doc ? doc.pages : "?"} pages.`;
  return text;
}

/**
 * Answers a page request with one hidden page-read message: the pages' text, or a note when
 * this learner turn already read them or reached the read limit. Any failing command rejects.
 */
export async function readPages(
  session: Session,
  messages: MessageRecord[],
  pages: number[],
  callbacks: Pick<TurnCallbacks, "onStatus">,
): Promise<MessageRecord> {
  const reads = currentReads(messages);
  let text: string;
  // The read at the limit is the last one answered: it must say so, or a model asking for
  // pages it already has ends the turn on a request nobody answers.
  if (reads.count >= READ_LIMIT)
    text =
      "[source] Read limit reached for this turn. Answer the learner now with what you have read.";
  else if (pages.every((page) => reads.pages.has(page)))
    text = `[source] Pages ${pages.join(", ")} are already above in this conversation. Use them and answer the learner now.`;
  else text = await pageText(session, pages, callbacks.onStatus);
  return ipcCommands.messageAdd(session.id, "user", {
    text,
    hidden: true,
    source: { pages },
  });
}

// Plans come back from the database with sorted keys and from the model in its own order.
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, inner: unknown) =>
    inner !== null && typeof inner === "object" && !Array.isArray(inner)
      ? Object.fromEntries(
          Object.entries(inner as Record<string, unknown>).sort(([a], [b]) =>
            a < b ? -1 : a > b ? 1 : 0,
          ),
        )
      : inner,
  );
}

function inferPhase(session: Session, copy: Session, plan: LessonPlan): void {
  if (copy.phase !== session.phase || session.mode !== "teach") return;
  if (copy.phase !== "probe" && copy.phase !== "plan") return;
  const started = plan.nodes.some(
    (step) => step.status === "current" || step.status === "done",
  );
  copy.phase = started ? "teach" : "plan";
}

// What a running turn shares with its caller: whether the learner stopped it, and how to end
// the stream that runs.
type TurnControl = { cancelled: boolean; stopStream: (() => void) | null };

/** The model's conversation: the stored messages, the graph and the passages of the document. */
async function gatherContext(
  session: Session,
  messages: MessageRecord[],
  callbacks: TurnCallbacks,
): Promise<ChatMessage[]> {
  const graph = await ipcCommands.graphGet();
  let documentBlock: string | undefined;
  if (session.doc_id) {
    const doc = await ipcCommands.docGet(session.doc_id);
    if (doc) {
      callbacks.onStatus(SEARCHING);
      const passages = await ipcCommands
        .docSearch(doc.id, docQuery(session, messages), SEARCH_LIMIT)
        .catch((): DocPassage[] => []);
      documentBlock = docBlock(doc, passages);
    }
  }
  return buildMessages(messages, appContext(session, graph, documentBlock));
}

/**
 * The reply's text and its last usage. Deltas reach the screen once a frame; a stop through
 * `control` ends the stream and answers what came so far.
 */
function streamReply(
  request: ChatRequest,
  callbacks: TurnCallbacks,
  control: TurnControl,
): Promise<{ text: string; usage: UsageEvent | null }> {
  return new Promise((resolve, reject) => {
    let text = "";
    let usage: UsageEvent | null = null;
    let frame: number | null = null;
    let over = false;
    const settle = () => {
      over = true;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      control.stopStream = null;
    };
    const handle: StreamHandle = llmStream(request, (event) => {
      // After a stop or the end, a late event must not touch a turn that has moved on.
      if (over) return;
      if (event.type === "delta") {
        if (text === "") callbacks.onStatus(null);
        text += event.text;
        frame ??= requestAnimationFrame(() => {
          frame = null;
          callbacks.onDelta(text);
        });
      } else if (event.type === "usage") {
        const { type: _type, ...counts } = event;
        usage = counts;
      } else if (event.type === "done") {
        settle();
        resolve({ text, usage });
      } else {
        settle();
        reject(new Error(event.message));
      }
    });
    control.stopStream = () => {
      if (over) return;
      settle();
      void handle.cancel();
      resolve({ text, usage });
    };
  });
}

/** Adds the call to the usage totals. The reply is paid for already: a failure must not lose it. */
async function recordUsage(
  session: Session,
  model: string,
  usage: UsageEvent | null,
  callbacks: TurnCallbacks,
): Promise<void> {
  if (!usage || (usage.input === 0 && usage.output === 0)) return;
  try {
    const summary = await ipcCommands.usageAdd(session.id, model, usage);
    callbacks.onUsage?.(summary);
  } catch (failure) {
    console.error("usage_add failed", failure);
  }
}

/**
 * Carries out the reply's blocks: the learned ideas go to the graph, the plan and the phase to
 * the session. Answers the updated session and the pages the reply asks to read.
 */
async function applyBlocks(
  session: Session,
  text: string,
): Promise<{ session: Session; pages: number[] | null }> {
  const copy: Session = { ...session };
  let pages: number[] | null = null;
  let plan: LessonPlan | null = null;
  for (const item of parseReply(text)) {
    if (item.type === "read") pages = item.pages;
    else if (item.type === "plan") {
      plan = item.plan;
      copy.plan = item.plan;
    } else if (item.type === "phase") copy.phase = item.phase;
    else if (item.type === "learned" && item.nodes.length > 0)
      await ipcCommands.graphUpsert(
        session.id,
        item.nodes.map(({ id, label, statement }) => ({
          id,
          label,
          statement,
        })),
        item.nodes.flatMap((node) =>
          node.premises.map((premise) => ({ src: premise, dst: node.id })),
        ),
      );
  }
  if (plan) inferPhase(session, copy, plan);

  const patch: { [key: string]: Json } = {};
  if (copy.phase !== session.phase) patch.phase = copy.phase;
  if (canonical(copy.plan) !== canonical(session.plan)) patch.plan = copy.plan;
  if (Object.keys(patch).length > 0) {
    await ipcCommands.sessionUpdate(session.id, patch);
  }
  return { session: copy, pages };
}

/** The page-read message that answers the reply's page request, when one is due. */
async function followUpRead(
  session: Session,
  messages: MessageRecord[],
  reply: MessageRecord,
  pages: number[] | null,
  control: TurnControl,
  callbacks: TurnCallbacks,
): Promise<MessageRecord | undefined> {
  if (!pages || !session.doc_id || control.cancelled || !readAnswered(messages))
    return undefined;
  return readPages(session, [...messages, reply], pages, callbacks);
}

async function runTurn(
  session: Session,
  messages: MessageRecord[],
  callbacks: TurnCallbacks,
  control: TurnControl,
): Promise<TurnResult> {
  const settings = currentSettings();
  const teacher = settings?.teacher;
  if (!settings || !teacher) throw new Error(NO_SETTINGS);
  const conversation = await gatherContext(session, messages, callbacks);
  callbacks.onStatus(THINKING);

  // A stop that came before this point only marked the turn: the call still runs whole.
  const { text, usage } = await streamReply(
    {
      provider_id: teacher.provider_id,
      model: teacher.model,
      // The teacher is always the hosted service, which picks its system text by the descriptor.
      system: "",
      prompt: {
        id: "tutor",
        mode: session.mode,
        source: session.doc_id != null,
        tutor: tutorDescriptor(tutorPrefs(settings)),
      },
      messages: conversation,
      max_tokens: MAX_TOKENS,
      cache_system: true,
    },
    callbacks,
    control,
  );
  callbacks.onDelta(text);
  callbacks.onStatus(null);
  await recordUsage(session, teacher.model, usage, callbacks);

  const reply = await ipcCommands.messageAdd(session.id, "assistant", {
    text: text === "" && control.cancelled ? INTERRUPTED : text,
  });

  let updated: Session | null = null;
  try {
    const applied = await applyBlocks(session, text);
    updated = applied.session;
    const followUp = await followUpRead(
      updated,
      messages,
      reply,
      applied.pages,
      control,
      callbacks,
    );
    return followUp
      ? { message: reply, session: updated, followUp }
      : { message: reply, session: updated };
  } catch (failure) {
    throw new TurnFailure(
      failure instanceof Error ? failure.message : String(failure),
      reply,
      updated,
    );
  }
}

/**
 * Starts one turn at once. `cancel()` stops a running stream and lets the turn store what came;
 * before the stream starts it only marks the turn, whose page request then goes unanswered.
 */
export function runTutorTurn(
  session: Session,
  messages: MessageRecord[],
  callbacks: TurnCallbacks,
): TutorTurn {
  const control: TurnControl = { cancelled: false, stopStream: null };
  return {
    done: runTurn(session, messages, callbacks, control),
    cancel() {
      control.cancelled = true;
      control.stopStream?.();
    },
  };
}
