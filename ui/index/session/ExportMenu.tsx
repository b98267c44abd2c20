import { createSignal, onCleanup, Show, type JSX } from "solid-js";
import { ipcCommands, type MessageRecord, type Session } from "../../ipc";
import { errorText, graphData } from "../../store";
import { createPopup } from "../../TopBar";
import { Icon } from "../../controls";
import { printEveryRun } from "../../markdown";
import { exportMarkdown } from "./exportMarkdown";

const SAVED_NOTE_MS = 6000;

/** The folder and the file name of a saved path. */
export function shortPath(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).slice(-2).join("/");
}

export type ExportMenuProps = { session: Session; messages: MessageRecord[] };

export function ExportMenu(props: ExportMenuProps): JSX.Element {
  const popup = createPopup();
  const [note, setNote] = createSignal<{ text: string; error: boolean } | null>(
    null,
  );
  let noteTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(noteTimer));

  async function saveMarkdown() {
    popup.setOpen(false);
    clearTimeout(noteTimer);
    setNote(null);
    const ideas = graphData().nodes.filter(
      (node) => node.session_id === props.session.id,
    );
    const content = exportMarkdown(props.session, props.messages, ideas);
    try {
      const path = await ipcCommands.exportSave(
        `${props.session.title}.md`,
        content,
      );
      setNote({ text: `Salvo em ${shortPath(path)}`, error: false });
      noteTimer = setTimeout(() => setNote(null), SAVED_NOTE_MS);
    } catch (failure) {
      setNote({ text: errorText(failure), error: true });
    }
  }

  return (
    <div class="menu-wrap" ref={popup.ref}>
      <button
        type="button"
        class="pill"
        title="Exportar a sessão"
        aria-expanded={popup.open()}
        onClick={() => popup.toggle()}
      >
        <Icon name="download" size={14} />
        <span>Exportar</span>
      </button>
      <Show when={popup.open()}>
        <div class="menu export-menu" role="menu">
          <button
            type="button"
            class="menu-item rich"
            role="menuitem"
            onClick={() => void saveMarkdown()}
          >
            <Icon name="fileText" size={16} />
            <span>
              <b>Markdown</b>
              <small>
                A conversa, o plano e as ideias em texto. Abre no Obsidian,
                Notion e afins.
              </small>
            </span>
          </button>
          <button
            type="button"
            class="menu-item rich"
            role="menuitem"
            onClick={() => {
              popup.setOpen(false);
              // The page prints what is drawn: a long reply's far runs are drawn first.
              printEveryRun();
            }}
          >
            <Icon name="printer" size={16} />
            <span>
              <b>Imprimir ou PDF</b>
              <small>
                A conversa como na tela, com as fórmulas. Para um PDF, escolha
                "Salvar como PDF" na impressão.
              </small>
            </span>
          </button>
        </div>
      </Show>
      <Show when={note()}>
        {(n) => (
          <div
            class="export-note"
            classList={{ error: n().error }}
            role={n().error ? "alert" : "status"}
          >
            {n().text}
          </div>
        )}
      </Show>
    </div>
  );
}
