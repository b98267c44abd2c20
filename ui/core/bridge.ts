// What the desktop shell's own page script puts on the page (see src/shell/bridge.js): this
// run's invoke key, where calls go, the entry point for channel batches, and the hook the
// shell runs before a close that the window manager asked for.

/** One entry of a channel batch: message number n (from 1) of a channel, or its close (n = 0). */
export type BatchEntry = [id: number, n: number, message?: unknown];

/** A file of a drop the shell took: read its bytes by the token. */
export type DroppedFile = { token: string; name: string; size: number };

/** A drag of local files from another program, which the page sees no DOM events of. */
export type FileDropEvent =
  { type: "over" } | { type: "leave" } | { type: "drop"; files: DroppedFile[] };

export interface Bridge {
  readonly key: string;
  readonly label: string;
  readonly automation: boolean;
  readonly endpoint: string;
  readonly keyHeader: string;
  readonly channelsHeader: string;
  receive(handler: (batch: BatchEntry[]) => void): void;
  /** What the shell awaits when the window manager asks the window to close. */
  onCloseRequested(handler: () => Promise<void>): void;
  /** Adds a listener of the shell's file drags; the answer removes it. */
  onFileDrop?(listener: (event: FileDropEvent) => void): () => void;
}

declare global {
  interface Window {
    __NIVORA_IPC__?: Bridge;
  }
}

/** The shell's bridge, or an Error when the page runs outside the desktop shell. */
export function bridge(): Bridge {
  const found =
    typeof window === "undefined" ? undefined : window.__NIVORA_IPC__;
  if (!found) throw new Error("the desktop shell's bridge is not available");
  return found;
}
