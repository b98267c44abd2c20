export { Icon, ICON_PATHS, type IconProps } from "../controls";
export { TopBar, HOME_CRUMB, type Crumb } from "./bar/TopBar";
export { WindowButtons, currentWindow } from "./bar/WindowButtons";
export { UpdateBadge } from "./bar/UpdateBadge";
export { SessionsDrawer } from "./drawer/SessionsDrawer";
export { CommandPalette } from "./bar/CommandPalette";
export { createPopup, type Popup } from "./widgets/createPopup";
export {
  parseReply,
  readLearnerBody,
  readTutorBody,
  learnerJson,
  slugify,
  lastQuestion,
  type AnswerChoice,
  type LearnerBody,
  type TutorBody,
  type QuestionKind,
  type TutorQuestion,
  type StepStatus,
  type LessonStep,
  type LessonPlan,
  type LearnedNode,
  type ReplyBlock,
} from "./chat/reply";
export {
  buildMessages,
  learnerText,
  imagePart,
  appContext,
  graphDigest,
  wordSet,
  docBlock,
} from "./chat/messages";
export {
  MessageView,
  prepareMessage,
  TutorMessage,
  LearnerMessage,
  QuestionCard,
  PHASE_LABELS,
  questionKindLabel,
  optionClass,
  type MessageViewProps,
  type TutorMessageProps,
  type LearnerMessageProps,
  type QuestionCardProps,
} from "./chat/MessageView";
export {
  sessionStatus,
  sessionStatusLabel,
  messageCountLabel,
  planProgress,
  type PlanProgress,
} from "./chat/status";
export { SessionTrashButton } from "./drawer/SessionTrashButton";
export { PALETTE_INPUT_ID } from "./bar/CommandPalette";
