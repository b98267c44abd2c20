import type { JSX } from "solid-js";
import type { TutorPrefs } from "../ipc";

// TODO: the tutor, pen and model tabs come with the tutor work.

export function TutorTab(_props: {
  value: TutorPrefs;
  set: (fields: Partial<TutorPrefs>) => void;
}): JSX.Element {
  return null;
}

export function PenTab(): JSX.Element {
  return null;
}

export function ModelTab(_props: {
  value: string;
  onChange: (id: string) => void;
}): JSX.Element {
  return null;
}

export { VoiceTab } from "./VoiceTab";
