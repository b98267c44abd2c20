// @vitest-environment node
import { describe, expect, it } from "vitest";
import type {
  DocumentRecord,
  GraphData,
  GraphNode,
  MessageRecord,
  Session,
} from "../../ipc";
import {
  appContext,
  buildMessages,
  docBlock,
  graphDigest,
  imagePart,
  learnerText,
  wordSet,
} from "./messages";
import type { LearnerBody } from "./reply";

let seq = 0;
const learner = (body: Partial<LearnerBody>): MessageRecord => ({
  id: `m${++seq}`,
  session_id: "s1",
  role: "user",
  body: { text: "", ...body } as MessageRecord["body"],
  created_at: seq,
});
const tutor = (text: string): MessageRecord => ({
  id: `m${++seq}`,
  session_id: "s1",
  role: "assistant",
  body: { text },
  created_at: seq,
});
const INK = "data:image/png;base64,iVBORw0KGgo=";

describe("learnerText", () => {
  it.each<[string, LearnerBody, string]>([
    [
      "choice, comment, confidence and thinking: five lines in order",
      {
        text: "acho que sim",
        choice: { index: 1, correct: false, correctIndex: 2, survey: false },
        confidence: 70,
        thinking: "somei os lados",
      },
      "[answer] option 2\n[auto-graded] incorrect (correct is option 3)\n[comment] acho que sim\n[confidence] 70/100\n[thinking] somei os lados",
    ],
    [
      "right pick",
      {
        text: "",
        choice: { index: 0, correct: true, correctIndex: 0, survey: false },
      },
      "[answer] option 1\n[auto-graded] correct",
    ],
    [
      "wrong pick without a key index counts option 1",
      { text: "", choice: { index: 2, correct: false, survey: false } },
      "[answer] option 3\n[auto-graded] incorrect (correct is option 1)",
    ],
    [
      "survey pick",
      { text: "", choice: { index: 0, correct: null, survey: true } },
      "[answer] option 1\n[self-report] not graded",
    ],
    [
      "pick without a key",
      { text: "", choice: { index: 0, correct: null, survey: false } },
      "[answer] option 1\n[not auto-graded] your question had no answer key: tell the learner whether this option is right before going on",
    ],
    [
      "question about a page",
      { text: "O que é isto?", page: 4 },
      "[about p. 4] asked while looking at this page of the document; its text follows.\nO que é isto?",
    ],
    ["drawing", { text: "", ink: INK }, "[ink] handwritten work attached"],
    [
      "drawing with a transcript",
      { text: "veja", ink: INK, inkTranscript: "x = 2" },
      "veja\n[ink] transcript of handwritten work:\nx = 2",
    ],
    ["empty text", { text: "" }, "(empty)"],
    ["blank thinking is left out", { text: " ", thinking: "  " }, "(empty)"],
    [
      "page read gives its text unchanged",
      {
        text: "  [source] texto ",
        hidden: true,
        source: { pages: [2] },
        page: 3,
      },
      "  [source] texto ",
    ],
  ])("%s", (_name, body, text) => {
    expect(learnerText(body)).toBe(text);
  });
});

describe("imagePart", () => {
  it("takes a base64 data URL only", () => {
    expect(imagePart(INK)).toEqual({
      type: "image",
      media_type: "image/png",
      data: "iVBORw0KGgo=",
    });
    expect(imagePart("iVBORw0KGgo=")).toBeNull();
    expect(imagePart("data:image/png,abc")).toBeNull();
    expect(imagePart(" " + INK)).toBeNull();
  });
});

describe("buildMessages", () => {
  it("merges learner messages across an empty reply, and marks the cache before the context", () => {
    const out = buildMessages(
      [learner({ text: "a" }), tutor(""), learner({ text: "b" })],
      "CTX",
    );
    expect(out).toEqual([
      {
        role: "user",
        content: [
          { type: "text", text: "a" },
          { type: "text", text: "b", cache: true },
          { type: "text", text: "CTX" },
        ],
      },
    ]);
  });

  it("sends replies whole and never merges them; no context after a reply", () => {
    const reply = 'Oi\n```zw-phase\n{"phase":"teach"}\n```';
    const out = buildMessages(
      [learner({ text: "a" }), tutor(reply), tutor("outra")],
      "CTX",
    );
    expect(out).toEqual([
      { role: "user", content: [{ type: "text", text: "a" }] },
      { role: "assistant", content: [{ type: "text", text: reply }] },
      { role: "assistant", content: [{ type: "text", text: "outra" }] },
    ]);
  });

  it("keeps the text of the two newest page reads only", () => {
    const read = (pages: number[]) =>
      learner({
        text: `[p. ${pages[0]}] texto`,
        hidden: true,
        source: { pages },
      });
    const out = buildMessages([
      learner({ text: "q" }),
      read([1, 2]),
      tutor("r1"),
      read([3]),
      tutor("r2"),
      read([4]),
    ]);
    const texts = out.flatMap((m) =>
      m.content.map((p) => (p.type === "text" ? p.text : p.type)),
    );
    expect(texts).toEqual([
      "q",
      "[source] pages 1, 2 were read earlier; request them again with zw-read if you need the exact text.",
      "r1",
      "[p. 3] texto",
      "r2",
      "[p. 4] texto",
    ]);
  });

  it("sends only the newest drawing as an image, after its text", () => {
    const newer = "data:image/png;base64,TkVX";
    const out = buildMessages(
      [
        learner({ text: "1", ink: INK }),
        tutor("r"),
        learner({ text: "2", ink: newer }),
      ],
      "CTX",
    );
    expect(out[0]!.content).toEqual([
      { type: "text", text: "1\n[ink] handwritten work attached" },
    ]);
    expect(out[2]!.content).toEqual([
      { type: "text", text: "2\n[ink] handwritten work attached", cache: true },
      { type: "image", media_type: "image/png", data: "TkVX" },
      { type: "text", text: "CTX" },
    ]);
  });

  it("sends no image for a transcribed or malformed newest drawing", () => {
    const transcribed = buildMessages([
      learner({ text: "", ink: INK, inkTranscript: "x" }),
    ]);
    expect(transcribed[0]!.content.map((p) => p.type)).toEqual(["text"]);
    const malformed = buildMessages([learner({ text: "", ink: "not a url" })]);
    expect(malformed[0]!.content.map((p) => p.type)).toEqual(["text"]);
  });
});

const node = (id: string, statement: string, created_at?: number): GraphNode =>
  ({ id, label: id, statement, session_id: null, created_at }) as GraphNode;

describe("graphDigest and wordSet", () => {
  it("wordSet keeps distinct words longer than two, accents dropped", () => {
    expect([...wordSet("Ação é a AÇÃO do Teorema, 42 e 123!")]).toEqual([
      "acao",
      "teorema",
      "123",
    ]);
  });

  it("is the first-session text for an empty graph", () => {
    expect(graphDigest({ nodes: [], edges: [] }, "x")).toBe(
      "(empty: this is the learner's first session)",
    );
  });

  it("of 81 equal nodes keeps the 80 newest, in order", () => {
    const nodes = Array.from({ length: 81 }, (_, i) => node(`n${i}`, "s", i));
    const lines = graphDigest({ nodes, edges: [] }, "goal").split("\n");
    expect(lines).toHaveLength(80);
    expect(lines[0]).toBe("- n80: s");
    expect(lines[79]).toBe("- n1: s");
  });

  it("ranks distinct shared words over repeats, then newest, then graph order", () => {
    const graph: GraphData = {
      nodes: [
        node("repeat", "derivada derivada derivada", 9),
        node("old", "nada aqui"),
        node("two", "derivada integral", 1),
        node("tie-a", "nada", 5),
        node("tie-b", "nada", 5),
      ],
      edges: [],
    };
    expect(graphDigest(graph, "Derivada e integral", 3)).toBe(
      "- two: derivada integral\n- repeat: derivada derivada derivada\n- tie-a: nada",
    );
  });
});

const doc = (outline: unknown): DocumentRecord =>
  ({
    id: "d1",
    title: "Cálculo",
    file_name: "c.pdf",
    pages: 120,
    chars: 1,
    outline,
    created_at: 0,
  }) as DocumentRecord;

describe("docBlock", () => {
  it("writes the outline and the excerpts with their references", () => {
    const block = docBlock(
      doc([
        { title: "Limites", page: 1, depth: 0 },
        { title: "Continuidade", page: 3, depth: 1 },
      ]),
      [
        { page_start: 4, page_end: 5, text: "A" },
        { page_start: 4, page_end: 4, text: "B" },
      ],
    );
    expect(block).toBe(
      "SOURCE DOCUMENT\nTitle: Cálculo (120 pages)\n\nOUTLINE\n- Limites (p. 1)\n  - Continuidade (p. 3)\n\nRELEVANT EXCERPTS\n[pp. 4-5]\nA\n\n---\n\n[p. 4]\nB",
    );
  });

  it("gives both fallbacks, and keeps at most 200 outline entries", () => {
    expect(docBlock(doc([]), [])).toBe(
      "SOURCE DOCUMENT\nTitle: Cálculo (120 pages)\n\nOUTLINE\n(the PDF has no outline; read early pages to find the table of contents)\n\nRELEVANT EXCERPTS\n(no excerpt matched this turn)",
    );
    const long = Array.from({ length: 250 }, (_, i) => ({
      title: `t${i}`,
      page: i,
      depth: 0,
    }));
    expect(docBlock(doc(long), []).match(/^- t/gm)).toHaveLength(200);
  });
});

describe("appContext", () => {
  const session = {
    id: "s1",
    goal: "Derivadas",
    phase: "teach",
    plan: { nodes: [{ id: "a", status: "current", label: "A" }], goal: "g" },
  } as unknown as Session;

  it("writes the plan as stored and the document block", () => {
    expect(appContext(session, { nodes: [], edges: [] }, "DOC")).toBe(
      [
        "[app context]",
        "LEARNER GOAL\nDerivadas",
        "CURRENT PHASE\nteach",
        'CURRENT PLAN\n{"nodes":[{"id":"a","status":"current","label":"A"}],"goal":"g"}',
        "KNOWLEDGE GRAPH (propositions the learner has already been taught)\n(empty: this is the learner's first session)",
        "DOC",
        "[end of app context]",
      ].join("\n\n"),
    );
  });

  it("leaves out the plan and the document when there are none", () => {
    const text = appContext(
      { ...session, plan: null },
      { nodes: [], edges: [] },
    );
    expect(text).not.toContain("CURRENT PLAN");
    expect(text).toContain(
      "taught)\n(empty: this is the learner's first session)\n\n[end of app context]",
    );
  });
});
