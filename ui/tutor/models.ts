export type ModelInfo = { name: string; about: string };

/** The hosted service's models, in the order the model tab lists them. */
export const MODEL_INFO: Readonly<Record<string, ModelInfo>> = {
  "claude-haiku-5-5": {
    name: "Haiku",
    about: "Rápido e certeiro. Dá conta da maior parte do estudo.",
  },
  "claude-sonnet-5-5": {
    name: "Sonnet",
    about: "Mais cuidadoso nas explicações difíceis.",
  },
};
