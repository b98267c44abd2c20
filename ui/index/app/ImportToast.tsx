import { Show, type JSX } from "solid-js";
import { importState, setImportState } from "../../store";
import { Icon, IconButton } from "../../controls";

/** Progress of a PDF import, or its error with a close button. */
export function ImportToast(): JSX.Element {
  return (
    <Show when={importState()}>
      {(state) => (
        <div
          class="toast import-toast"
          classList={{ bad: state().error !== undefined }}
          role="status"
        >
          <Show
            when={state().error}
            fallback={
              <>
                <strong>Importando {state().name}</strong>
                <div class="import-step">
                  {state().pages > 0
                    ? `Lendo página ${state().page} de ${state().pages}`
                    : "Abrindo o arquivo…"}
                </div>
                <div class="bar">
                  <i
                    style={{
                      width:
                        state().pages > 0
                          ? `${(state().page / state().pages) * 100}%`
                          : "4%",
                    }}
                  />
                </div>
              </>
            }
          >
            {(error) => (
              <div class="import-error">
                <span>{error()}</span>
                <IconButton
                  class="icon-btn small"
                  label="Fechar"
                  onClick={() => setImportState(null)}
                >
                  <Icon name="x" size={14} />
                </IconButton>
              </div>
            )}
          </Show>
        </div>
      )}
    </Show>
  );
}
