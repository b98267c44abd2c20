import { invoke } from "../core";
import { channelOf } from "./channels";
export type DictationEvent =
  | { type: "level"; value: number }
  | { type: "partial"; text: string }
  | { type: "text"; text: string };

export type VoiceModel = { id: string; bytes: number; installed: boolean };

export type VoiceModelListing = {
  /** The GPU found, or null when there is none. */
  gpu: string | null;
  recommended: string;
  models: VoiceModel[];
};

export const dictationCommands = {
  dictationModels: () => invoke<VoiceModelListing>("dictation_models", {}),
  dictationDownload: (id: string, onProgress: (bytes: number) => void) =>
    invoke<null>("dictation_download", {
      id,
      onProgress: channelOf(onProgress),
    }),
  dictationRemove: (id: string) => invoke<null>("dictation_remove", { id }),
  dictationStart: (
    model: string,
    language: string,
    hint: string,
    onEvent: (event: DictationEvent) => void,
  ) =>
    invoke<null>("dictation_start", {
      model,
      language,
      hint,
      onEvent: channelOf(onEvent),
    }),
  /** Answers the transcript, possibly empty. */
  dictationStop: () => invoke<string>("dictation_stop", {}),
  dictationCancel: () => invoke<null>("dictation_cancel", {}),
};
