import type { GraphNode, MessageRecord, Session } from "../../ipc";
import {
  parseReply,
  readLearnerBody,
  type LearnerBody,
  type TutorQuestion,
} from "../../TopBar";

const dateFormat = new Intl.DateTimeFormat("pt-BR", {
  day: "numeric",
  month: "long",
  year: "numeric",
});

/** 14 de dezembro de 2026. */
export function exportDate(ms: number): string {
  return dateFormat.format(new Date(ms));
}

/** a to j by position, then the position counted from 1. */
export function exportLetter(index: number): string {
  return index < 10 ? String.fromCharCode(97 + index) : String(index + 1);
}

export function quoteBlock(text: string): string {
  return text
    .trim()
    .split("\n")
    .map((line) => `> ${line}`)
    .join("\n");
}

const blank = (text: unknown): boolean =>
  typeof text !== "string" || text.trim() === "";

type Step = { label?: unknown; status?: unknown };

function planSection(plan: unknown): string[] {
  const nodes = (plan as { nodes?: unknown } | null)?.nodes;
  if (!Array.isArray(nodes) || nodes.length === 0) return [];
  const lines = ["## Plano", ""];
  for (const step of nodes as Step[]) {
    const status = step?.status;
    const box = status === "done" || status === "known" ? "[x]" : "[ ]";
    const note =
      status === "current"
        ? " ← em andamento"
        : status === "known"
          ? " (já sabia)"
          : "";
    lines.push(`- ${box} ${String(step?.label)}${note}`);
  }
  lines.push("");
  return lines;
}

function learnerParts(body: LearnerBody): string[] {
  const parts: string[] = [];
  const { choice } = body;
  if (choice && typeof choice.index === "number") {
    const verdict =
      choice.correct === true
        ? " (certo)"
        : choice.correct === false
          ? " (errado)"
          : "";
    parts.push(
      `Escolheu a alternativa ${exportLetter(choice.index)}${verdict}.`,
    );
  }
  if (!blank(body.text)) parts.push(body.text.trim());
  if (body.ink !== undefined)
    parts.push(
      body.inkTranscript
        ? `Escrito à mão:\n\n${quoteBlock(body.inkTranscript)}`
        : "_(resposta escrita à mão)_",
    );
  if (!blank(body.thinking))
    parts.push(`_Pensando alto:_ ${body.thinking!.trim()}`);
  return parts;
}

function questionBlock(q: TutorQuestion): string {
  const lines = [`**Pergunta:** ${q.prompt}`, ""];
  (q.options ?? []).forEach((option, index) => {
    const key = q.answer === index ? " ✓" : "";
    lines.push(`- ${exportLetter(index)}) ${option}${key}`);
  });
  return quoteBlock(lines.join("\n"));
}

function tutorText(text: string): string {
  const pieces: string[] = [];
  for (const item of parseReply(text)) {
    if (item.type === "md" && item.text.trim() !== "")
      pieces.push(item.text.trim());
    else if (item.type === "question")
      pieces.push(questionBlock(item.question));
  }
  return pieces.join("\n\n");
}

/** The session as a Markdown document: header, plan, conversation and the ideas it taught. */
export function exportMarkdown(
  session: Session,
  messages: readonly MessageRecord[],
  ideas: readonly GraphNode[],
  now = Date.now(),
): string {
  const header = [`**Objetivo:** ${session.goal}`];
  if (session.subject) header.push(`**Matéria:** ${session.subject}`);
  header.push(
    `**Começou em:** ${exportDate(session.created_at)} · exportado do Nivora em ${exportDate(now)}`,
  );
  const lines = [`# ${session.title}`, "", header.join("  \n"), ""];
  lines.push(...planSection(session.plan));
  lines.push("## Conversa", "");
  for (const message of messages) {
    if (message.role === "user") {
      const body = readLearnerBody(message.body);
      if (body.hidden) continue;
      const parts = learnerParts(body);
      if (parts.length > 0) lines.push("**Você:**", "", parts.join("\n\n"), "");
    } else {
      const text = message.body.text;
      const out = typeof text === "string" ? tutorText(text) : "";
      if (out !== "") lines.push("**Tutor:**", "", out, "");
    }
  }
  if (ideas.length > 0) {
    lines.push("## Ideias aprendidas", "");
    for (const idea of ideas)
      lines.push(`- **${idea.label}:** ${idea.statement}`);
    lines.push("");
  }
  return lines.join("\n");
}
