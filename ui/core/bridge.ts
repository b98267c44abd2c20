// What the desktop shell's own page script puts on the page (see src/shell/bridge.js): this
// run's invoke key, where calls go, the entry point for channel batches, and the hook the
// shell runs before a close that the window manager asked for.

/** One entry of a channel batch: message number n (from 1) of a channel, or its close (n = 0). */
export type BatchEntry = [id: number, n: number, message?: unknown];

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
