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
  type HostedProvider,
} from "./home/tutor";
