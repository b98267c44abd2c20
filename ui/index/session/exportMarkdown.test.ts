import { describe, expect, it } from "vitest";
import type { GraphNode, MessageRecord, Session } from "../../ipc";
import { exportLetter, exportMarkdown } from "./exportMarkdown";
import { shortPath } from "./ExportMenu";
import plantedSource from "./testdata/planted-session.json?raw";
import golden from "./testdata/planted-session.md?raw";

type Planted = {
  title: string;
  goal: string;
  subject: string | null;
  plan: Session["plan"];
  messages: { role: MessageRecord["role"]; body: MessageRecord["body"] }[];
  ideas: { id: string; label: string; statement: string }[];
};

const planted = JSON.parse(plantedSource) as Planted;

// Noon in São Paulo keeps the day the same in every time zone a test machine has.
const CREATED = new Date("2026-12-14T12:00:00-03:00").getTime();
const EXPORTED = new Date("2026-12-16T12:00:00-03:00").getTime();

function sessionOf(overrides: Partial<Session> = {}): Session {
  return {
    id: "s1",
    title: planted.title,
    goal: planted.goal,
    mode: "teach",
    phase: "teach",
    plan: planted.plan,
    created_at: CREATED,
    updated_at: CREATED,
    message_count: planted.messages.length,
    doc_id: null,
    subject: planted.subject,
    ...overrides,
  };
}

const records = (list: Planted["messages"]): MessageRecord[] =>
  list.map((m, i) => ({
    id: `m${i}`,
    session_id: "s1",
    role: m.role,
    body: m.body,
    created_at: CREATED + i,
  }));

const ideas: GraphNode[] = planted.ideas.map((idea) => ({
  ...idea,
  session_id: "s1",
  created_at: CREATED,
}));

const conversation = (text: string) =>
  text.slice(text.indexOf("## Conversa") + "## Conversa\n\n".length);

describe("exportMarkdown", () => {
  it("writes the planted session as the golden file", () => {
    expect(
      exportMarkdown(sessionOf(), records(planted.messages), ideas, EXPORTED),
    ).toBe(golden);
  });

  it("leaves out the plan and the ideas when there are none", () => {
    const text = exportMarkdown(
      sessionOf({ plan: { goal: "x", nodes: [] }, subject: null }),
      [],
      [],
      EXPORTED,
    );
    expect(text).toBe(
      "# Derivadas e a regra da cadeia\n\n" +
        "**Objetivo:** derivadas e a regra da cadeia  \n" +
        "**Começou em:** 14 de dezembro de 2026 · exportado do Nivora em 16 de dezembro de 2026\n\n" +
        "## Conversa\n",
    );
  });

  it.each([
    {
      name: "a lone wrong choice of the second option",
      body: {
        text: " ",
        choice: { index: 1, correct: false, correctIndex: 0, survey: false },
      },
      out: "**Você:**\n\nEscolheu a alternativa b (errado).\n",
    },
    {
      name: "an ungraded choice has no verdict",
      body: { text: "", choice: { index: 0, correct: null, survey: true } },
      out: "**Você:**\n\nEscolheu a alternativa a.\n",
    },
    {
      name: "a drawing with its transcript is quoted",
      body: {
        text: "Veja",
        ink: "data:image/png;base64,AAAA",
        inkTranscript: " x = 2\ny = 3 ",
      },
      out: "**Você:**\n\nVeja\n\nEscrito à mão:\n\n> x = 2\n> y = 3\n",
    },
    {
      name: "a drawing without a transcript",
      body: { text: "", ink: "data:image/png;base64,AAAA", thinking: " hmm " },
      out: "**Você:**\n\n_(resposta escrita à mão)_\n\n_Pensando alto:_ hmm\n",
    },
    {
      name: "a hidden page read never appears",
      body: { text: "[p. 3] texto", hidden: true },
      out: "",
    },
    {
      name: "an empty learner message gives no entry",
      body: { text: "   ", thinking: "" },
      out: "",
    },
  ])("learner: $name", ({ body, out }) => {
    const text = exportMarkdown(
      sessionOf(),
      records([
        { role: "user", body: body as unknown as MessageRecord["body"] },
      ]),
      [],
      EXPORTED,
    );
    expect(conversation(text)).toBe(out);
  });

  it("gives no tutor entry for a reply of only non-question blocks", () => {
    const reply =
      '```zw-phase\n{"phase":"teach"}\n```\n\n```zw-learned\n{"nodes":[{"id":"a","statement":"b"}]}\n```';
    const text = exportMarkdown(
      sessionOf(),
      records([{ role: "assistant", body: { text: reply } }]),
      [],
      EXPORTED,
    );
    expect(conversation(text)).toBe("");
  });

  it("letters twelve options a) to j), then 11) and 12)", () => {
    const options = Array.from({ length: 12 }, (_, i) => `o${i + 1}`);
    const reply =
      "```zw-question\n" +
      JSON.stringify({ kind: "choice", prompt: "P?", options, answer: 11 }) +
      "\n```";
    const text = conversation(
      exportMarkdown(
        sessionOf(),
        records([{ role: "assistant", body: { text: reply } }]),
        [],
        EXPORTED,
      ),
    );
    const lines = text.split("\n").filter((line) => line.startsWith("> - "));
    expect(lines.map((line) => line.slice(4, line.indexOf(")")))).toEqual([
      ..."abcdefghij",
      "11",
      "12",
    ]);
    expect(lines[11]).toBe("> - 12) o12 ✓");
    expect([9, 10, 25].map(exportLetter)).toEqual(["j", "11", "26"]);
  });
});

describe("shortPath", () => {
  it.each([
    ["/home/ana/Downloads/Minha sessão.md", "Downloads/Minha sessão.md"],
    ["C:\\Users\\Ana\\Downloads\\a.md", "Downloads/a.md"],
    ["/a.md", "a.md"],
  ])("%s", (path, short) => expect(shortPath(path)).toBe(short));
});
