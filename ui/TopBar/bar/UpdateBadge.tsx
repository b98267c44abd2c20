import { Show, type JSX } from "solid-js";
import { installUpdate, updateState } from "../../updater";
import { Icon } from "../../controls";
import { quietly } from "../../core";

/** Offers a downloaded update; absent in every other phase of the update flow. */
export function UpdateBadge(): JSX.Element {
  const pending = () => {
    const state = updateState();
    return state.phase === "ready" || state.phase === "installing"
      ? state
      : undefined;
  };
  return (
    <Show when={pending()}>
      {(state) => (
        <button
          type="button"
          class="plan-badge update-badge"
          title={`A versão ${state().version} já foi baixada. Reiniciar fecha e abre o Nivora; nada do que você estudou se perde.`}
          disabled={state().phase === "installing"}
          onClick={() =>
            void quietly(
              installUpdate(),
              "the update flow shows its own failures",
            )
          }
        >
          <Icon name="download" size={13} />
          {state().phase === "installing"
            ? "Instalando…"
            : "Atualização pronta · Reiniciar"}
        </button>
      )}
    </Show>
  );
}
