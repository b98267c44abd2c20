import { Match, onCleanup, onMount, Show, Switch, type JSX } from "solid-js";
import { currentAccount, importPdfs, needsLogin, trackRoom } from "../../store";
import { SessionsDrawer } from "../../TopBar";
import { Icon } from "../../controls";
import { createFileDrop } from "./fileDrop";
import { ImportToast } from "./ImportToast";
import { LoginGate } from "../account/LoginGate";
import { Rail } from "./Rail";
import { applyReadingPrefs } from "../../reading";
import { createShortcuts } from "./shortcuts";
import { Stage } from "./Stage";
import { startJobs } from "./startup";
import { TrashToast } from "./TrashToast";

function DropOverlay(): JSX.Element {
  return (
    <div class="drop-overlay">
      <div class="drop-card">
        <Icon name="book" size={26} />
        <strong>Solte para importar</strong>
        <span>PDFs vão para a Biblioteca, prontos para estudar.</span>
      </div>
    </div>
  );
}

/**
 * Tells the page how much of the window's bottom the toasts take (`--toasts-room`), so that a
 * list can end above them instead of under them.
 */
function reserveToastRoom(toasts: HTMLElement): void {
  if (typeof ResizeObserver === "undefined") return;
  const root = document.documentElement;
  const observer = new ResizeObserver(() => {
    const box = toasts.getBoundingClientRect();
    const room = box.height > 0 ? window.innerHeight - box.top : 0;
    root.style.setProperty("--toasts-room", `${Math.ceil(room)}px`);
  });
  observer.observe(toasts);
  onCleanup(() => {
    observer.disconnect();
    root.style.removeProperty("--toasts-room");
  });
}

/** The root of the page: the gate until an account is present, then the frame. */
export function AppShell(): JSX.Element {
  applyReadingPrefs();
  const dragging = createFileDrop((files) => {
    void importPdfs(files);
  });
  createShortcuts();
  trackRoom();
  onMount(() => onCleanup(startJobs()));

  return (
    <Switch
      fallback={
        <div class="app">
          <Rail />
          <SessionsDrawer />
          <Stage />
          <div class="toasts" ref={reserveToastRoom}>
            <TrashToast />
            <ImportToast />
          </div>
          <Show when={dragging()}>
            <DropOverlay />
          </Show>
        </div>
      }
    >
      {/* Until the first answer about the account, an empty screen that moves the window. */}
      <Match when={currentAccount() === undefined}>
        <div class="gate" data-drag-region />
      </Match>
      <Match when={needsLogin()}>
        <LoginGate />
      </Match>
    </Switch>
  );
}
