import { accountCommands } from "./account";
import { dictationCommands } from "./dictation";
import { docCommands } from "./docs";
import { linkCommands } from "./links";
import { llmCommands } from "./llm";
import { reviewCommands } from "./review";
import { sessionCommands } from "./sessions";
import { settingsCommands } from "./settings";

/**
 * One method per back-end command, gathered from the areas' lists. Each returns the invoke
 * promise as it is: a failed command rejects with its own error text, unchanged.
 */
export const ipcCommands = {
  ...settingsCommands,
  ...linkCommands,
  ...accountCommands,
  ...sessionCommands,
  ...reviewCommands,
  ...llmCommands,
  ...docCommands,
  ...dictationCommands,
};

export type IpcCommands = typeof ipcCommands;
