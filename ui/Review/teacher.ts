import {
  ipcCommands,
  llmComplete,
  type ModelRef,
  type ReviewCard,
  type Settings,
} from "../ipc";
import { currentSettings, tutorPrefs } from "../store";
import { quietly } from "../core";

export const NO_TEACHER = "Escolha um modelo professor em Configurações.";
export const NO_QUESTION = "O tutor não mandou uma pergunta.";
export const BAD_GRADE = "A correção do tutor veio em um formato inesperado.";

export const ASK_MAX_TOKENS = 2_000;
export const GRADE_MAX_TOKENS = 3_000;

const QUESTION_KEY = "review.q.";

/** The settings' teacher when one is chosen, else null (the review runs without the tutor). */
export function reviewTeacher(
  settings: Settings | null = currentSettings(),
): ModelRef | null {
  const teacher = settings?.teacher;
  return teacher?.model ? teacher : null;
}

/** How a card is put to the tutor; the hosted prompts expect exactly this layout. */
export function cardPrompt(card: ReviewCard): string {
  let text = `Proposition: ${card.node.statement}\nTopic: ${card.node.label}`;
  if (card.premises.length > 0)
    text += `\nIt builds on: ${card.premises.join(" | ")}`;
  return text;
}

/** The reply trimmed, without one opening and one closing double quotation mark. */
export function stripQuotes(reply: string): string {
  let text = reply.trim();
  if (text.startsWith('"') || text.startsWith("\u201c")) text = text.slice(1);
  if (text.endsWith('"') || text.endsWith("\u201d")) text = text.slice(0, -1);
  return text;
}

/** The rating marker and what follows it, or null when the reply carries none. */
export function parseGrade(
  reply: string,
): { rating: number; feedback: string } | null {
  const match = /RATING:\s*([1-4])/i.exec(reply);
  if (!match) return null;
  return {
    rating: Number(match[1]),
    feedback: reply.slice(match.index + match[0].length).trim(),
  };
}

/** The days under a rating button, in words. Halves round up. */
export function intervalLabel(days: number): string {
  if (days <= 1) return "amanhã";
  if (days < 14) return `${days} dias`;
  if (days < 60) return `${Math.round(days / 7)} semanas`;
  if (days < 365) {
    const months = Math.round(days / 30);
    return months === 1 ? "1 mês" : `${months} meses`;
  }
  const years = Math.round(days / 365);
  return years === 1 ? "1 ano" : `${years} anos`;
}

export function storedQuestion(nodeId: string): string | null {
  try {
    return localStorage.getItem(QUESTION_KEY + nodeId);
  } catch {
    return null;
  }
}

function storeQuestion(nodeId: string, question: string): void {
  try {
    localStorage.setItem(QUESTION_KEY + nodeId, question);
  } catch {
    // The question is only a help for a later review without the tutor.
  }
}

type ReviewPromptId = "review-ask" | "review-grade";

/** One call of the teacher model; its reply text. The usage is recorded on success. */
export async function askTeacher(
  id: ReviewPromptId,
  text: string,
  maxTokens: number,
): Promise<string> {
  const teacher = reviewTeacher();
  if (!teacher) throw new Error(NO_TEACHER);
  const language = tutorPrefs(currentSettings()).language;
  const reply = await llmComplete({
    provider_id: teacher.provider_id,
    model: teacher.model,
    // The teacher is always the hosted service, which picks its system text by the descriptor.
    system: "",
    prompt: { id, language },
    messages: [{ role: "user", content: [{ type: "text", text }] }],
    max_tokens: maxTokens,
  });
  void quietly(
    ipcCommands.usageAdd(null, teacher.model, reply.usage),
    "the cost summary misses one call; the review goes on",
  );
  return reply.text;
}

export async function askQuestion(card: ReviewCard): Promise<string> {
  const reply = await askTeacher(
    "review-ask",
    cardPrompt(card),
    ASK_MAX_TOKENS,
  );
  const question = stripQuotes(reply);
  if (!question) throw new Error(NO_QUESTION);
  storeQuestion(card.node.id, question);
  return question;
}

export async function gradeAnswer(
  card: ReviewCard,
  question: string,
  answer: string,
): Promise<{ rating: number; feedback: string }> {
  const text = `${cardPrompt(card)}\n\nQuestion: ${question}\n\nLearner's answer: ${answer}`;
  const grade = parseGrade(
    await askTeacher("review-grade", text, GRADE_MAX_TOKENS),
  );
  if (!grade) throw new Error(BAD_GRADE);
  return grade;
}
