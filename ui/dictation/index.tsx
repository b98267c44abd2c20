import type { JSX } from "solid-js";

// TODO: dictation (speech models, the microphone button) comes with its own work.

/** Downloads, in the background, the speech models that dictation needs. */
export function prepareVoice(): Promise<void> {
  return Promise.resolve();
}

export type MicButtonProps = {
  target: () => HTMLInputElement | HTMLTextAreaElement | undefined;
  size?: number;
  hint?: string;
  class?: string;
};

export function MicButton(_props: MicButtonProps): JSX.Element {
  return null;
}
