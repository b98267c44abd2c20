// @vitest-environment node
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { MessageRecord } from "../../ipc";
import {
  lastQuestion,
  learnerJson,
  makeReplyParser,
  parseReply,
  readLearnerBody,
  readTutorBody,
  slugify,
  type LearnerBody,
  type ReplyBlock,
} from "./reply";

const block = (tag: string, body: string) =>
  "```" + tag + "\n" + body + "\n```";
// Tool-call markup made only of the words and characters the bare-request check deletes.
const wrap = (names: string[], inner: string) =>
  names.map((name) => "<" + name + ">").join("\n") +
  inner +
  [...names]
    .reverse()
    .map((name) => "</" + name + ">")
    .join("");
const question = (body: object) => block("zw-question", JSON.stringify(body));

describe("parseReply", () => {
  const cases: { name: string; text: string; items: ReplyBlock[] }[] = [
    {
      name: "plain text is one md item",
      text: "Olá!",
      items: [{ type: "md", text: "Olá!" }],
    },
    { name: "blank text is nothing", text: "  \n\t ", items: [] },
    {
      name: "md kept untrimmed, blank runs dropped",
      text: "  a \n" + block("zw-phase", '{"phase":"teach"}') + "\n\n",
      items: [
        { type: "md", text: "  a \n" },
        { type: "phase", phase: "teach" },
      ],
    },
    {
      name: "unknown phase and broken JSON vanish, the text around stays",
      text:
        "a" +
        block("zw-phase", '{"phase":"rest"}') +
        "b" +
        block("zw-plan", "{nodes: []}") +
        "c",
      items: [
        { type: "md", text: "a" },
        { type: "md", text: "b" },
        { type: "md", text: "c" },
      ],
    },
    {
      name: "unknown tag vanishes",
      text: block("zw-quiz", '{"prompt":"P"}'),
      items: [],
    },
    {
      name: "rest of the tag line is ignored: zw-read2 is zw-read",
      text: "```zw-read2 whatever\n" + '{"pages":[4]}' + "\n```",
      items: [{ type: "read", pages: [4] }],
    },
    {
      name: "page list: numeric strings count; the rest is sorted, distinct, at most six",
      text: block("zw-read", '{"pages":[3,"2",2,0,-1,2.5,"x",9,8,7,6,5]}'),
      items: [{ type: "read", pages: [2, 3, 5, 6, 7, 8] }],
    },
    {
      name: "page entries that are booleans, null or arrays are refused",
      text: block("zw-read", '{"pages":[true,null,[3],{"p":4},"",false]}'),
      items: [],
    },
    {
      name: "a question followed only by blocks moves last",
      text:
        "Intro\n" +
        question({ prompt: "P?" }) +
        block("zw-plan", '{"nodes":[]}') +
        block("zw-learned", '{"nodes":[]}'),
      items: [
        { type: "md", text: "Intro\n" },
        { type: "plan", plan: { goal: "", nodes: [] } },
        { type: "learned", nodes: [] },
        {
          type: "question",
          question: { kind: "open", prompt: "P?", survey: false },
        },
      ],
    },
    {
      name: "a question followed by more Markdown stays",
      text:
        question({ prompt: "P?" }) +
        block("zw-phase", '{"phase":"plan"}') +
        "depois",
      items: [
        {
          type: "question",
          question: { kind: "open", prompt: "P?", survey: false },
        },
        { type: "phase", phase: "plan" },
        { type: "md", text: "depois" },
      ],
    },
    {
      name: "a body inside a block that holds ``` breaks the block",
      text: '```zw-phase\n{"phase":"``` x"}\n```',
      items: [{ type: "md", text: ' x"}\n```' }],
    },
  ];
  it.each(cases)("$name", ({ text, items }) => {
    expect(parseReply(text)).toEqual(items);
  });

  it("rejects a body that is JSON but no object, for every tag", () => {
    for (const tag of [
      "zw-question",
      "zw-plan",
      "zw-learned",
      "zw-phase",
      "zw-read",
    ])
      for (const body of ["null", "[]", "5", '"text"', "true"])
        expect(parseReply(block(tag, body)), `${tag} ${body}`).toEqual([]);
  });

  it("rejects each block whose required field is missing", () => {
    const bodies = [
      ["zw-question", '{"prompt":7}'],
      ["zw-plan", '{"goal":"g"}'],
      ["zw-learned", '{"nodes":{}}'],
      ["zw-phase", "{}"],
      ["zw-read", '{"pages":[0,-2]}'],
    ];
    for (const [tag, body] of bodies)
      expect(parseReply(block(tag!, body!)), tag).toEqual([]);
  });

  describe("bare page request", () => {
    it.each([
      ["alone", '{"pages": [5, 6]}'],
      ["in a fence", '```zw-read\n{"pages":[5,6]}```'],
      [
        "in tool-call markup",
        wrap(["function_calls", "invoke", "parameter"], '{"pages":[6,5]}'),
      ],
    ])("%s is one read item", (_name, text) => {
      expect(parseReply(text)).toEqual([{ type: "read", pages: [5, 6] }]);
    });

    it("next to other text is ordinary Markdown", () => {
      const text = 'Vou ler {"pages":[5]}';
      expect(parseReply(text)).toEqual([{ type: "md", text }]);
    });

    it("is not looked for while streaming", () => {
      expect(parseReply('{"pages":[5]}', true)).toEqual([
        { type: "md", text: '{"pages":[5]}' },
      ]);
    });
  });

  it("streaming hides a block still arriving", () => {
    const text = 'Vamos planejar.\n```zw-plan\n{"goal":"x","nodes":[{"id"';
    expect(parseReply(text, true)).toEqual([
      { type: "md", text: "Vamos planejar.\n" },
    ]);
    // The whole-reply form shows the unclosed text as it is.
    expect(parseReply(text)).toEqual([{ type: "md", text }]);
  });

  // Each reply is given to one parser a prefix at a time, ending at every character; every
  // answer is parseReply's own for that prefix, and the finished reply's is the whole form.
  it.each([
    [
      "blocks between Markdown, a question moved after the blocks",
      'Veja.\n```zw-question\n{"prompt":"Quanto é 2+2?","kind":"open"}\n```\n```zw-phase\n{"phase":"practice"}\n```\n',
    ],
    [
      "an opening without a letter, then a block",
      'a ```zw-9 b\n```zw-phase {"x"\n{"phase":"teach"}\n```fim',
    ],
    [
      "an opening that never closes, after a closed one",
      '```zw-read\n{"pages":[2]}\n```\nMais ```zw-plan\n{"goal":"é 🎓"',
    ],
    ["a bare page request", '{"pages":[5]}'],
    ["a fence that is no block, multibyte text", "Ação 🎓\n```js\nx\n```\n``"],
  ])("reads a growing reply as a whole one: %s", (_, reply) => {
    const parse = makeReplyParser();
    for (let end = 0; end <= reply.length; end++) {
      const text = reply.slice(0, end);
      expect(parse(text, true), text).toEqual(parseReply(text, true));
    }
    expect(parse(reply, false)).toEqual(parseReply(reply));
    // A text that does not continue the last one is read afresh.
    expect(parse("Outro.", true)).toEqual([{ type: "md", text: "Outro." }]);
  });

  describe("question", () => {
    const one = (body: object) => {
      const [item] = parseReply(question(body));
      return item?.type === "question" ? item.question : null;
    };

    it.each([
      [
        "choice with a key",
        { kind: "choice", prompt: "2+2?", options: [3, "4", null], answer: 1 },
        {
          kind: "choice",
          prompt: "2+2?",
          options: ["3", "4", "null"],
          answer: 1,
          survey: false,
        },
      ],
      [
        "unknown kind is open; options not an array are absent",
        { kind: "essay", prompt: "P", options: "a,b", answer: 0 },
        { kind: "open", prompt: "P", answer: 0, survey: false },
      ],
      [
        "an accented word before a blank does not look like a survey",
        {
          kind: "choice",
          prompt: "Você sabe o que é uma derivada?",
          options: ["a", "b", "c"],
          answer: 2,
        },
        {
          kind: "choice",
          prompt: "Você sabe o que é uma derivada?",
          options: ["a", "b", "c"],
          answer: 2,
          survey: false,
        },
      ],
      [
        "a survey prompt drops the key",
        {
          kind: "choice",
          prompt: "O que seu professor já viu?",
          options: ["a", "b"],
          answer: 0,
        },
        {
          kind: "choice",
          prompt: "O que seu professor já viu?",
          options: ["a", "b"],
          survey: true,
        },
      ],
      [
        "survey only when exactly true",
        { kind: "ink", prompt: "Desenhe", survey: "yes" },
        { kind: "ink", prompt: "Desenhe", survey: false },
      ],
      [
        "a fractional key is absent",
        { kind: "choice", prompt: "P", options: ["a", "b"], answer: 0.5 },
        { kind: "choice", prompt: "P", options: ["a", "b"], survey: false },
      ],
      [
        "a negative key is absent",
        { kind: "choice", prompt: "P", options: ["a", "b"], answer: -1 },
        { kind: "choice", prompt: "P", options: ["a", "b"], survey: false },
      ],
      [
        "a key past the options is absent",
        { kind: "choice", prompt: "P", options: ["a", "b"], answer: 2 },
        { kind: "choice", prompt: "P", options: ["a", "b"], survey: false },
      ],
      [
        // The key was dropped whenever the options were missing.
        "a question without options keeps its key",
        { prompt: "Você sabe o que é uma derivada?", answer: 2 },
        {
          kind: "open",
          prompt: "Você sabe o que é uma derivada?",
          answer: 2,
          survey: false,
        },
      ],
      [
        "a survey flag alone keeps the key of a question without options",
        { kind: "choice", prompt: "P", answer: 0, survey: true },
        { kind: "choice", prompt: "P", answer: 0, survey: true },
      ],
    ])("%s", (_name, body, expected) => {
      expect(one(body)).toEqual(expected);
    });
  });

  it("plan: goal as text, steps with a truthy id kept exactly as written", () => {
    const body = {
      goal: 42,
      nodes: [
        { id: "a", label: "A", status: "weird", deps: "b" },
        { id: "", label: "no id" },
        null,
        "text",
        7,
        { id: 3, extra: true },
      ],
    };
    expect(parseReply(block("zw-plan", JSON.stringify(body)))).toEqual([
      {
        type: "plan",
        plan: {
          goal: "42",
          nodes: [
            { id: "a", label: "A", status: "weird", deps: "b" },
            { id: 3, extra: true },
          ],
        },
      },
    ]);
    expect(parseReply(block("zw-plan", '{"goal":null,"nodes":[]}'))).toEqual([
      { type: "plan", plan: { goal: "", nodes: [] } },
    ]);
  });

  it("learned: ids slugified, label from the raw id, empty ids dropped", () => {
    const body = {
      nodes: [
        {
          id: "Pitágoras",
          statement: "a²+b²=c²",
          premises: ["Triângulo Retângulo", "π", 5],
        },
        { id: "sem", label: "Sem enunciado" },
        { id: "π", statement: "pi" },
        { id: "向量", statement: "vetor" },
        { id: "???", statement: "nada" },
        { id: "x", label: null, statement: 1, premises: "y" },
        "text",
      ],
    };
    expect(parseReply(block("zw-learned", JSON.stringify(body)))).toEqual([
      {
        type: "learned",
        nodes: [
          {
            id: "pitagoras",
            label: "Pitágoras",
            statement: "a²+b²=c²",
            premises: ["triangulo-retangulo", "5"],
          },
          { id: "x", label: "x", statement: "1", premises: [] },
        ],
      },
    ]);
  });
});

describe("shared fence table", () => {
  type Row = { name: string; reply: string; text?: string; parser?: string };
  const table = JSON.parse(
    readFileSync(
      join(import.meta.dirname, "../../../tests/db/reply_fences.json"),
      "utf8",
    ),
  ) as { rows: Row[] };
  const squeeze = (text: string) => text.replace(/\s+/g, " ").trim();
  const outside = (reply: string) =>
    parseReply(reply)
      .map((item) => {
        if (item.type === "md") return item.text;
        if (item.type === "question")
          return [item.question.prompt, ...(item.question.options ?? [])].join(
            " ",
          );
        return "";
      })
      .join("");

  it.each(table.rows)("$name", (row) => {
    expect(squeeze(outside(row.reply))).toBe(
      squeeze(row.parser ?? row.text ?? ""),
    );
  });
});

describe("slugify", () => {
  it.each([
    ["Teorema de Pitágoras", "teorema-de-pitagoras"],
    ["  Olá, Mundo!", "ola-mundo"],
    ["", ""],
    ["---", ""],
    ["   ", ""],
    ["?!.", ""],
    ["É!", "e"],
    ["--a--", "a"],
    ["ﬁ² Ação", "fi2-acao"],
  ])("%j gives %j", (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });
});

describe("lastQuestion", () => {
  it("is the last question of the whole reply, or null", () => {
    expect(lastQuestion("só texto")).toBeNull();
    const text = question({ prompt: "A" }) + "meio" + question({ prompt: "B" });
    expect(lastQuestion(text)?.prompt).toBe("B");
  });
});

type Stored = MessageRecord["body"];

describe("stored learner bodies", () => {
  it("reads back every key the page writes", () => {
    const body: LearnerBody = {
      text: "acho que é 4",
      choice: { index: 1, correct: false, correctIndex: 2, survey: false },
      confidence: 3,
      thinking: "somei",
      ink: "data:image/png;base64,AAAA",
      inkTranscript: "2+2",
      page: 12,
      hidden: true,
      source: { pages: [3, 4] },
    };
    expect(readLearnerBody(learnerJson(body))).toEqual(body);
  });

  it.each<{ name: string; stored: Stored; read: LearnerBody }>([
    { name: "text only", stored: { text: "oi" }, read: { text: "oi" } },
    { name: "no text", stored: {}, read: { text: "" } },
    {
      name: "keys of the wrong type",
      stored: {
        text: 3,
        confidence: "3",
        thinking: null,
        ink: 1,
        page: "2",
        hidden: 1,
        choice: { index: -1, correct: true },
      },
      read: { text: "" },
    },
    {
      name: "an ungraded choice stays ungraded",
      stored: { text: "", choice: { index: 0, correct: null, survey: true } },
      read: { text: "", choice: { index: 0, correct: null, survey: true } },
    },
    {
      name: "a choice without a verdict reads as not correct",
      stored: { text: "", choice: { index: 2 } },
      read: { text: "", choice: { index: 2, correct: false, survey: false } },
    },
    {
      name: "a page read keeps its numeric pages",
      stored: { text: "", source: { pages: [1, "2", 3] } },
      read: { text: "", source: { pages: [1, 3] } },
    },
    {
      name: "a page read without pages",
      stored: { text: "", source: {} },
      read: { text: "", source: { pages: [] } },
    },
  ])("$name", ({ stored, read }) => {
    expect(readLearnerBody(stored)).toEqual(read);
  });

  it("writes no key the body leaves out", () => {
    expect(learnerJson({ text: "oi" })).toStrictEqual({ text: "oi" });
    expect(
      learnerJson({
        text: "",
        choice: { index: 0, correct: null, survey: true },
      }),
    ).toStrictEqual({
      text: "",
      choice: { index: 0, correct: null, survey: true },
    });
  });
});

describe("stored tutor bodies", () => {
  it.each<{ name: string; stored: Stored; text: string; error?: string }>([
    { name: "a reply", stored: { text: "Olá" }, text: "Olá" },
    { name: "no text", stored: { text: null }, text: "" },
    {
      name: "a failed reply",
      stored: { text: "", error: "sem rede" },
      text: "",
      error: "sem rede",
    },
  ])("$name", ({ stored, text, error }) => {
    const read = readTutorBody(stored);
    expect(read.text).toBe(text);
    expect(read.error).toBe(error);
  });
});
