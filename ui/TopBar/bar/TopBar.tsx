import { For, Show, type JSX } from "solid-js";
import {
  canGoBack,
  canGoForward,
  goBack,
  goForward,
  navigate,
} from "../../store";
import { CommandPalette } from "./CommandPalette";
import { Icon, IconButton } from "../../controls";
import { UpdateBadge } from "./UpdateBadge";
import { WindowButtons } from "./WindowButtons";

export type Crumb = { label: string; onClick?: () => void };

/** The first crumb of every screen but home; it only navigates. */
export const HOME_CRUMB: Crumb = {
  label: "Início",
  onClick: () => navigate({ name: "home" }),
};

/**
 * The bar at the top of every screen. Its own background and the spacer move
 * the window: the shell's page script starts a drag only on the element that
 * carries the bare marker, so a press on a crumb or a button never does.
 */
export function TopBar(props: { crumbs: Crumb[] }): JSX.Element {
  return (
    <header class="topbar" data-drag-region>
      <div class="nav-arrows">
        <IconButton
          label="Voltar"
          disabled={!canGoBack()}
          onClick={() => goBack()}
        >
          <Icon name="chevronLeft" size={16} />
        </IconButton>
        <IconButton
          label="Avançar"
          disabled={!canGoForward()}
          onClick={() => goForward()}
        >
          <Icon name="chevronRight" size={16} />
        </IconButton>
      </div>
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
      <UpdateBadge />
      <CommandPalette />
      <WindowButtons />
    </header>
  );
}
