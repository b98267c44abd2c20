import type { JSX } from "solid-js";
import { getCurrentWindow } from "../../ipc";
import { flushPending } from "../../store";
import { quietly } from "../../core";

/** The window the page runs in; every window command is addressed to it. */
export const currentWindow = getCurrentWindow();

// A window command that fails leaves the button without effect: nothing to show.
function windowCommand(call: () => Promise<unknown>): void {
  void quietly(call(), "the window stays as it was");
}

/**
 * Minimise, maximise or restore, and close. Closing first waits (briefly) for
 * pending saves, since the window and the process end with it.
 */
export function WindowButtons(): JSX.Element {
  return (
    <div class="traffic">
      <button
        type="button"
        class="min"
        aria-label="Minimizar"
        onClick={() => windowCommand(() => currentWindow.minimize())}
      />
      <button
        type="button"
        class="max"
        aria-label="Maximizar"
        onClick={() => windowCommand(() => currentWindow.toggleMaximize())}
      />
      <button
        type="button"
        class="close"
        aria-label="Fechar"
        onClick={() =>
          windowCommand(() => flushPending().then(() => currentWindow.close()))
        }
      />
    </div>
  );
}
