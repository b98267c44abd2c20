import { For, Show, type JSX } from "solid-js";
import { navigate } from "../store";
import { Icon } from "./Icon";

export type Crumb = { label: string; onClick?: () => void };

export const HOME_CRUMB: Crumb = {
  label: "Início",
  onClick: () => navigate({ name: "home" }),
};

/**
 * The bar at the top of every screen.
 * TODO: the history arrows, the update badge, the palette and the window buttons
 * come with the shared widgets; this holds the crumbs and the drag area.
 */
export function TopBar(props: { crumbs: Crumb[] }): JSX.Element {
  return (
    <header class="topbar" data-drag-region>
      <nav class="crumbs" aria-label="Você está em">
        <For each={props.crumbs}>
          {(crumb, index) => (
            <>
              <Show when={index() > 0}>
                <Icon name="chevronRight" size={12} class="crumb-sep" />
              </Show>
              <Show
                when={crumb.onClick}
                fallback={<span class="crumb current">{crumb.label}</span>}
              >
                {(onClick) => (
                  <button
                    type="button"
                    class="crumb"
                    onClick={() => onClick()()}
                  >
                    {crumb.label}
                  </button>
                )}
              </Show>
            </>
          )}
        </For>
      </nav>
      <div class="grow" data-drag-region />
    </header>
  );
}
