// Test support: review cards for the unit tests of this folder.
import type { ChatRequest, ReviewCard } from "../ipc";

/** A card with the intervals of a new idea graded at once. */
export function makeCard(id: string, premises: string[] = []): ReviewCard {
  return {
    node: {
      id,
      label: `Tema ${id}`,
      statement: `A ideia ${id}.`,
      session_id: null,
      created_at: 0,
    },
    due: 0,
    last_review: 0,
    reps: 0,
    lapses: 0,
    recall: 0.5,
    intervals: [1, 5, 11, 28],
    premises,
  };
}

export type TutorReply = {
  text: string;
  usage: { input: number; output: number };
};

export const reply = (text: string): Promise<TutorReply> =>
  Promise.resolve({ text, usage: { input: 1, output: 1 } });

export const promptId = (request: ChatRequest) =>
  (request.prompt as { id: string }).id;

/** The node a request is about, read from its "Topic: Tema <node>" line. */
export const cardOf = (request: ChatRequest) => {
  const part = request.messages[0]!.content[0]!;
  return part.type === "text" ? /Topic: Tema (\w+)/.exec(part.text)![1] : "";
};

/** A tutor that asks "Pergunta <node>?" and grades every answer with `rating`. */
export const tutorReplies =
  (rating = 3) =>
  (request: ChatRequest): Promise<TutorReply> =>
    promptId(request) === "review-ask"
      ? reply(`"Pergunta ${cardOf(request)}?"`)
      : reply(`RATING: ${rating}\n\nBom trabalho.`);
