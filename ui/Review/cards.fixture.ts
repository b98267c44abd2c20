// Test support: review cards for the unit tests of this folder.
import type { ReviewCard } from "../ipc";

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
