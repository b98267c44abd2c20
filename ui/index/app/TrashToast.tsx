import { Show, type JSX } from "solid-js";
import { pendingTrash, TRASH_UNDO_MS, undoTrash } from "../../store";
import { quietly } from "../../core";

/** The undo toast of a trashed session; a new trash builds it anew, bar and all. */
export function TrashToast(): JSX.Element {
  return (
    <Show when={pendingTrash()} keyed>
      {(pending) => (
        <div class="toast trash-toast" role="status">
          <div class="trash-toast-row">
            <span class="grow">
              <strong>Sessão apagada</strong>
              <span class="trash-toast-title">{pending.session.title}</span>
            </span>
            <button
              type="button"
              class="chip-btn"
              title="Desfazer (Ctrl+Z)"
              onClick={() =>
                void quietly(
                  undoTrash(),
                  "a failed restore leaves the session trashed; the toast is gone already",
                )
              }
            >
              Desfazer
            </button>
          </div>
          <div class="bar drain">
            <i style={{ "animation-duration": `${TRASH_UNDO_MS}ms` }} />
          </div>
        </div>
      )}
    </Show>
  );
}
