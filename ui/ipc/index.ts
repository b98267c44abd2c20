export { ipcCommands, type IpcCommands } from "./commands";
export { tutorDefaults, tutorPrefs } from "./tutor";
export { llmStream, llmComplete, type StreamHandle } from "./llm";
export type * from "./types";
