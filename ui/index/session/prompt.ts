/** Names the hosted service's system prompt for a call; the service holds the prompts. */
export type PromptDescriptor =
  | {
      id: "tutor";
      mode: string;
      source: boolean;
      tutor: {
        level: string;
        style: string;
        length: string;
        language: string;
        about: string;
      };
    }
  | { id: "review-ask" | "review-grade"; language: string };

/**
 * The system text and prompt of a call. The teacher is always the hosted service (the settings
 * loader forces it), so the system text stays empty and the service picks by descriptor.
 */
export function hostedPrompt(
  _providerId: string,
  descriptor: PromptDescriptor,
): Promise<{ system: string; prompt: PromptDescriptor }> {
  return Promise.resolve({ system: "", prompt: descriptor });
}
