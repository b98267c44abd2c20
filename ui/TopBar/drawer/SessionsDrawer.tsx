import { For, type JSX } from "solid-js";
import { drawerOpen, navigate, sessionList } from "../../store";

/**
 * The column of sessions beside the rail.
 * TODO: filter, grouping, trash and the rest come with the sessions drawer; this
 * lists the sessions and follows `drawerOpen`.
 */
export function SessionsDrawer(): JSX.Element {
  return (
    <aside
      class="drawer"
      classList={{ open: drawerOpen() }}
      aria-hidden={!drawerOpen()}
    >
      <div class="drawer-head" data-drag-region>
        Sessões
      </div>
      <ul class="drawer-list">
        <For each={sessionList()}>
          {(session) => (
            <li>
              <button
                type="button"
                tabIndex={drawerOpen() ? 0 : -1}
                onClick={() => navigate({ name: "session", id: session.id })}
              >
                {session.title}
              </button>
            </li>
          )}
        </For>
      </ul>
    </aside>
  );
}
