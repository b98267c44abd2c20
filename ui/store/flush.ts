import { onCloseRequested } from "../core";

// Work that must reach the back end before the window closes (the settings
// screen's pending save). The close button awaits `flushPending` first; a close
// from the window manager (Alt+F4) reaches it through the shell's close hook.

type Flush = () => Promise<void>;

/** How long a close waits for pending work before it closes anyway. */
export const FLUSH_LIMIT_MS = 2_000;

const flushes = new Set<Flush>();

/** Registers `flush` until the returned function is called. */
export function registerFlush(flush: Flush): () => void {
  flushes.add(flush);
  return () => {
    flushes.delete(flush);
  };
}

/**
 * Runs every registered flush and waits for all of them, or `limitMs` at most.
 * Never rejects: a failed save shows its own error, and the close goes on.
 */
export async function flushPending(limitMs = FLUSH_LIMIT_MS): Promise<void> {
  const all = Promise.allSettled(
    [...flushes].map((flush) => Promise.resolve().then(flush)),
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  await Promise.race([all, limit]);
  clearTimeout(timer);
}

// A close from the window manager waits for the same work as the close button.
onCloseRequested(() => flushPending());
