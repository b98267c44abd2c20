import { createSignal, For, Show, type JSX } from "solid-js";
import type { Session } from "../../ipc";
import {
  currentRoute,
  drawerGroup,
  drawerOverlays,
  drawerShown,
  formatWhen,
  goHome,
  navigate,
  sessionList,
  setDrawerGroup,
  toggleDrawer,
} from "../../store";
import {
  messageCountLabel,
  sessionStatus,
  sessionStatusLabel,
} from "../chat/status";
import { Segmented } from "../../controls";
import { Icon } from "../widgets/Icon";
import {
  filterSessions,
  groupSessions,
  sessionCountLabel,
  type DrawerGrouping,
} from "./sessionGroups";
import { SessionTrashButton } from "./SessionTrashButton";

const GROUPINGS = [
  { id: "date", label: "Por data" },
  { id: "subject", label: "Por matéria" },
] as const;

// Created once by the shell, so the filter lasts as long as the app runs.
const [filter, setFilter] = createSignal("");

/** The column of live sessions beside the rail. */
export function SessionsDrawer(): JSX.Element {
  const grouping = (): DrawerGrouping =>
    drawerGroup() === "subject" ? "subject" : "date";
  const shown = () => filterSessions(sessionList(), filter());
  const groups = () => groupSessions(shown(), grouping());
  const activeId = () => {
    const route = currentRoute();
    return route.name === "session" ? route.id : undefined;
  };

  return (
    <aside
      class="drawer"
      classList={{ open: drawerShown(), overlay: drawerOverlays() }}
      aria-hidden={!drawerShown()}
      // Closed, it keeps its size 0 and nothing in it takes the focus.
      inert={!drawerShown()}
      aria-label="Sessões"
    >
      <div class="drawer-inner">
        <div class="drawer-head" data-drag-region>
          <span class="grow" data-drag-region>
            Sessões
          </span>
          <button
            type="button"
            class="icon-btn small"
            title="Recolher (Ctrl+B)"
            aria-label="Recolher sessões"
            onClick={toggleDrawer}
          >
            <Icon name="sidebar" size={15} />
          </button>
        </div>
        <button type="button" class="drawer-new" onClick={() => goHome()}>
          <Icon name="plus" size={15} />
          <span class="grow">Novo objetivo</span>
          <kbd>Ctrl N</kbd>
        </button>
        <label class="drawer-filter">
          <Icon name="search" size={14} />
          <input
            type="text"
            placeholder="Filtrar sessões"
            aria-label="Filtrar sessões"
            value={filter()}
            onInput={(event) => setFilter(event.currentTarget.value)}
          />
        </label>
        <Segmented
          class="drawer-group"
          label="Agrupar sessões"
          options={GROUPINGS}
          value={grouping()}
          onChange={(id) => setDrawerGroup(id)}
        />
        <div class="drawer-list">
          <Show
            when={shown().length > 0}
            fallback={
              <p class="drawer-empty">
                {sessionList().length > 0
                  ? "Nenhuma sessão com esse texto."
                  : "Suas sessões aparecem aqui. Comece escrevendo um objetivo."}
              </p>
            }
          >
            <For each={groups()}>
              {(group) => (
                <section class="drawer-group-block">
                  <h3 class="menu-heading drawer-heading">{group.heading}</h3>
                  <ul>
                    <For each={group.sessions}>
                      {(session) => (
                        <DrawerItem
                          session={session}
                          active={activeId() === session.id}
                        />
                      )}
                    </For>
                  </ul>
                </section>
              )}
            </For>
          </Show>
        </div>
        <div class="drawer-foot">{sessionCountLabel(sessionList().length)}</div>
      </div>
    </aside>
  );
}

function DrawerItem(props: { session: Session; active: boolean }): JSX.Element {
  return (
    <li class="drawer-item" classList={{ active: props.active }}>
      <button
        type="button"
        class="drawer-open"
        title={props.session.goal}
        aria-current={props.active ? "page" : undefined}
        onClick={() => navigate({ name: "session", id: props.session.id })}
      >
        <span class="drawer-title">{props.session.title}</span>
        <span class="drawer-meta">
          <span class={`dot ${sessionStatus(props.session)}`} />
          <span class="grow">
            {sessionStatusLabel(props.session)} ·{" "}
            {messageCountLabel(props.session.message_count)}
          </span>
          <span class="drawer-when">
            {formatWhen(props.session.updated_at)}
          </span>
        </span>
      </button>
      <SessionTrashButton session={props.session} />
    </li>
  );
}
