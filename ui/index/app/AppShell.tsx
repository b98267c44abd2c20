import { Match, onCleanup, onMount, Show, Switch, type JSX } from "solid-js";
import { currentAccount, importPdfs, needsLogin, trackRoom } from "../../store";
import { Icon, SessionsDrawer } from "../../TopBar";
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

/** The root of the page: the gate until an account is present, then the frame. */
export function AppShell(): JSX.Element {
  applyReadingPrefs();
  const dragging = createFileDrop((files) => {
    importPdfs(files).catch(() => {});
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
          <div class="toasts">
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
