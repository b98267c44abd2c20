import { invokePlugin, type FileDropEvent } from "../core";

export type { DroppedFile, FileDropEvent } from "../core";

/** Listens to the shell's drags of local files; the answer removes the listener. */
export function onShellFileDrop(
  listener: (event: FileDropEvent) => void,
): () => void {
  const shell =
    typeof window === "undefined" ? undefined : window.__NIVORA_IPC__;
  return shell?.onFileDrop?.(listener) ?? (() => {});
}

/** The bytes of one file of the latest drop, by the token the shell gave it. */
export const readDroppedFile = (token: string) =>
  invokePlugin<ArrayBuffer>("drop", "read", { token });
