export { ipcCommands, type IpcCommands } from "./commands";
export {
  llmStream,
  llmComplete,
  HOSTED_PROVIDER_ID,
  ACCOUNT_USED_EVENT,
  type StreamHandle,
} from "./llm";
export {
  updaterPlugins,
  type FoundUpdate,
  type DownloadEvent,
} from "./updater";
export { AppWindow, getCurrentWindow } from "./window";
export {
  onShellFileDrop,
  readDroppedFile,
  type DroppedFile,
  type FileDropEvent,
} from "./drop";
export type { Json } from "./json";
export type { ModelRef, TutorPrefs, Settings } from "./settings";
export type { AccountRecord, DeviceRecord, DeviceList } from "./account";
export type {
  SessionMode,
  SessionPhase,
  Session,
  SessionRef,
  SessionDetail,
  MessageRecord,
  StoredMessage,
  MessageHit,
  IdeaHit,
  PassageHit,
  SearchResult,
} from "./sessions";
export type {
  GraphNode,
  GraphEdge,
  GraphData,
  ReviewCard,
  NodeDetail,
  NodeRecall,
  ReviewStats,
  ActivityDay,
  ActivityReport,
} from "./review";
export type {
  UsageEvent,
  StreamEvent,
  ChatRequest,
  PromptDescriptor,
  ChatMessage,
  Part,
  UsageSummary,
  UsageStats,
} from "./llm";
export type { DocumentRecord, DocPassage } from "./docs";
export type {
  DictationEvent,
  VoiceModel,
  VoiceModelListing,
} from "./dictation";
