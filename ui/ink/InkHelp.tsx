import { For, Show, type JSX } from "solid-js";
import { IconButton, Icon } from "../controls";
import { createPopup } from "../TopBar";

export const INK_SHORTCUTS: readonly { keys: string; meaning: string }[] = [
  { keys: "P ou B", meaning: "Caneta" },
  { keys: "M", meaning: "Marca-texto" },
  { keys: "E", meaning: "Borracha (de novo volta à ferramenta anterior)" },
  { keys: "H", meaning: "Mover o quadro" },
  { keys: "Espaço", meaning: "Segure para mover o quadro" },
  { keys: "1 a 4", meaning: "Cores" },
  { keys: "[  ]", meaning: "Espessura menor / maior" },
  { keys: "G", meaning: "Grade" },
  { keys: "Ctrl Z", meaning: "Desfazer" },
  { keys: "Ctrl Shift Z, Ctrl Y", meaning: "Refazer" },
  { keys: "Shift Del", meaning: "Limpar quadro" },
];

const HELP_NOTE =
  "Mapeie os botões da sua caneta para essas teclas no driver da mesa digitalizadora. A ponta de borracha da caneta já apaga sozinha.";

/** The board's keyboard button and the table of shortcuts it opens. */
export function InkHelp(): JSX.Element {
  const help = createPopup();
  return (
    <div class="ink-help" ref={help.ref}>
      <IconButton
        class="ink-btn"
        label="Atalhos de teclado"
        aria-expanded={help.open()}
        onClick={() => help.toggle()}
      >
        <Icon name="keyboard" size={16} />
      </IconButton>
      <Show when={help.open()}>
        <div class="ink-help-pop" role="dialog" aria-label="Atalhos do quadro">
          <h4>Atalhos do quadro</h4>
          <table>
            <tbody>
              <For each={INK_SHORTCUTS}>
                {(row) => (
                  <tr>
                    <td>
                      <For each={row.keys.split(/, | ou /)}>
                        {(key) => <kbd>{key}</kbd>}
                      </For>
                    </td>
                    <td>{row.meaning}</td>
                  </tr>
                )}
              </For>
            </tbody>
          </table>
          <p class="ink-help-note">{HELP_NOTE}</p>
        </div>
      </Show>
    </div>
  );
}
