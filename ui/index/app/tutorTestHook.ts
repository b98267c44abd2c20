// Only when WebDriver drives the app (--automation): end-to-end tests reach the page's own
// model-stream wrappers and reply functions, so what runs is what the screens run.
import { llmComplete, llmStream } from "../../ipc";
import {
  appContext,
  buildMessages,
  docBlock,
  graphDigest,
  imagePart,
  lastQuestion,
  learnerText,
  parseReply,
  slugify,
  wordSet,
} from "../../TopBar";
import { currentRoute } from "../../store";

const tutorHook = Object.freeze({
  llmStream,
  llmComplete,
  parseReply,
  slugify,
  lastQuestion,
  // A Set does not cross WebDriver; the words come back as a list, in order.
  wordSet: (text: string) => [...wordSet(text)],
  buildMessages,
  learnerText,
  imagePart,
  appContext,
  graphDigest,
  docBlock,
  // Screens not built yet still have a route to check.
  currentRoute,
});

export type TutorTestHook = typeof tutorHook;

declare global {
  interface Window {
    __nivoraTutorTest?: TutorTestHook;
  }
}

export function installTutorTestHook(): void {
  if (typeof window === "undefined" || !window.__NIVORA_IPC__?.automation)
    return;
  if (window.__nivoraTutorTest) return;
  Object.defineProperty(window, "__nivoraTutorTest", { value: tutorHook });
}
