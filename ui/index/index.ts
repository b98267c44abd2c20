export { AppShell } from "./app/AppShell";
export { RailButton, type RailButtonProps } from "./app/RailButton";
export { HomeScreen } from "./home/HomeScreen";
export {
  SessionScreen,
  type SessionScreenProps,
} from "./session/SessionScreen";
export { GraphView } from "./graph/GraphView";
export { LoginGate } from "./account/LoginGate";
export { TrashToast } from "./app/TrashToast";
export { ImportToast } from "./app/ImportToast";
export {
  ContinueColumn,
  type ContinueColumnProps,
} from "./home/ContinueColumn";
export { TodayColumn } from "./home/TodayColumn";
export {
  tutorReady,
  modelName,
  hostedProviderRecord,
  MODEL_INFO,
  type ModelInfo,
  type HostedProvider,
} from "./home/tutor";
export { STUDY_AREAS, type StudyArea } from "./home/studyAreas";
export { ABOUT_MAX_LENGTH } from "./home/onboarding";
export {
  Mascot,
  type MascotProps,
  type MascotMood,
  type MascotLook,
} from "./mascot/Mascot";
export { hostedPrompt, type PromptDescriptor } from "./session/prompt";
