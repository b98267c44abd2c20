import type { JSX } from "solid-js";
import type { Session } from "../../ipc";
import { trashSession } from "../../store";
import { Icon } from "../../controls";
import { quietly } from "../../core";

/** The hover button of a session row: trashes it, with undo, without opening it. */
export function SessionTrashButton(props: { session: Session }): JSX.Element {
  return (
    <button
      type="button"
      class="icon-btn small row-trash"
      title="Apagar sessão"
      aria-label={`Apagar ${props.session.title}`}
      onClick={(event) => {
        event.stopPropagation();
        void quietly(
          trashSession(props.session),
          "a failed trash shows no toast and leaves the row where it was",
        );
      }}
    >
      <Icon name="trash" size={14} />
    </button>
  );
}
