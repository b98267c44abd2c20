import {
  createEffect,
  createMemo,
  createSignal,
  For,
  on,
  onCleanup,
  onMount,
  Show,
  type JSX,
} from "solid-js";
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
import { Segmented, Icon } from "../../controls";
import {
  createSessionGroups,
  filterSessions,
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

// A list this short is drawn whole; a longer one only around what is in sight.
const WINDOW_FROM_ROWS = 120;
const AROUND_PX = 900;
// Rows drawn per group before the first measure: more than a tall window shows.
const FIRST_ROWS = 40;
const ROW_GUESS_PX = 52;

/** The column of live sessions beside the rail. */
export function SessionsDrawer(): JSX.Element {
  const grouping = (): DrawerGrouping =>
    drawerGroup() === "subject" ? "subject" : "date";
  const shown = createMemo(() => filterSessions(sessionList(), filter()));
  const groups = createSessionGroups(() => shown(), grouping);

  // Which rows of each group are drawn: all of them (null), or a run around the part of the
  // list in sight; the rows left out keep their room as padding, so the scroll stays true.
  const [slices, setSlices] = createSignal<ReadonlyMap<
    string,
    [number, number]
  > | null>(null);
  let list!: HTMLDivElement;
  let rowPx = 0;
  let measuring = 0;
  const measure = () => {
    measuring = 0;
    if (shown().length <= WINDOW_FROM_ROWS) {
      if (slices() !== null) setSlices(null);
      return;
    }
    if (!rowPx) {
      const row = list.querySelector(".drawer-item");
      const height = row?.getBoundingClientRect().height ?? 0;
      if (height > 0) rowPx = height;
    }
    const step = rowPx || ROW_GUESS_PX;
    const box = list.getBoundingClientRect();
    const top = list.scrollTop - AROUND_PX;
    const bottom = list.scrollTop + Math.max(list.clientHeight, 1) + AROUND_PX;
    const next = new Map<string, [number, number]>();
    for (const section of list.querySelectorAll<HTMLElement>(
      "section[data-heading]",
    )) {
      const heading = section.dataset.heading!;
      const rows = section.querySelector("ul")!;
      const count = groups()
        .find((g) => g.heading === heading)
        ?.sessions().length;
      if (count === undefined) continue;
      const start = rows.getBoundingClientRect().top - box.top + list.scrollTop;
      const clamp = (n: number) => Math.min(count, Math.max(0, n));
      next.set(heading, [
        clamp(Math.floor((top - start) / step)),
        clamp(Math.ceil((bottom - start) / step)),
      ]);
    }
    const last = slices();
    const same =
      last !== null &&
      last.size === next.size &&
      [...next].every(([h, [a, b]]) => {
        const was = last.get(h);
        return was !== undefined && was[0] === a && was[1] === b;
      });
    if (!same) setSlices(next);
  };
  const measureSoon = () => {
    if (!measuring) measuring = requestAnimationFrame(measure);
  };
  const rowsOf = (heading: string, sessions: Session[]) => {
    if (shown().length <= WINDOW_FROM_ROWS) return sessions;
    const [from, to] = slices()?.get(heading) ?? [0, FIRST_ROWS];
    return sessions.slice(from, to);
  };
  const paddingOf = (heading: string, count: number) => {
    if (shown().length <= WINDOW_FROM_ROWS) return undefined;
    const [from, to] = slices()?.get(heading) ?? [
      0,
      Math.min(count, FIRST_ROWS),
    ];
    const step = rowPx || ROW_GUESS_PX;
    return {
      "padding-top": `${from * step}px`,
      "padding-bottom": `${Math.max(0, count - to) * step}px`,
    };
  };
  createEffect(on([shown, grouping, drawerShown], () => measureSoon()));
  onMount(() => {
    list.addEventListener("scroll", measureSoon, { passive: true });
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => {
        rowPx = 0;
        measureSoon();
      });
      observer.observe(list);
      onCleanup(() => observer.disconnect());
    }
  });
  onCleanup(() => {
    if (measuring) cancelAnimationFrame(measuring);
    list.removeEventListener("scroll", measureSoon);
  });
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
        <div class="drawer-list" ref={list}>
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
                <section
                  class="drawer-group-block"
                  data-heading={group.heading}
                >
                  <h3 class="menu-heading drawer-heading">{group.heading}</h3>
                  <ul style={paddingOf(group.heading, group.sessions().length)}>
                    <For each={rowsOf(group.heading, group.sessions())}>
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
