import type { Bridge } from "./bridge";

type CloseHandler = () => Promise<void>;

const handlers = new Set<CloseHandler>();
let answering: Bridge | null = null;

/**
 * Runs `fn` when the window manager asks the window to close (Alt+F4, the
 * desktop's own close): the shell keeps the window open until every handler
 * has settled, or for a short while at most. The close button does not come
 * this way; it waits for its work itself. Returns the function that
 * unregisters `fn`.
 */
export function onCloseRequested(fn: CloseHandler): () => void {
  handlers.add(fn);
  answerTheShell();
  return () => {
    handlers.delete(fn);
  };
}

/**
 * @internal What the shell awaits before it closes: every handler, at once.
 * Never rejects, so one failed handler neither stops the others nor the close.
 */
export async function closeRequested(): Promise<void> {
  await Promise.allSettled(
    [...handlers].map((handler) => Promise.resolve().then(handler)),
  );
}

function answerTheShell(): void {
  const shell =
    typeof window === "undefined" ? undefined : window.__NIVORA_IPC__;
  // Outside the desktop shell (unit tests) nothing asks.
  if (!shell || shell === answering) return;
  shell.onCloseRequested(closeRequested);
  answering = shell;
}
