import {
  createEffect,
  createMemo,
  createSignal,
  For,
  onCleanup,
  onMount,
  Show,
  type JSX,
} from "solid-js";
import { ipcCommands, type DocumentRecord } from "../ipc";
import { forgetDoc, looksScanned } from "../pdf";
import {
  currentRoute,
  docList,
  fetchDocs,
  goHome,
  importState,
  pickPdfs,
  refreshAll,
  sessionList,
  setChosenMaterial,
  type Route,
} from "../store";
import { HOME_CRUMB, TopBar } from "../TopBar";
import { createRowWindow, Icon } from "../controls";
import { detailsLine } from "./details";
import { PdfViewer } from "./PdfViewer";
import "./library.css";
import { quietly } from "../core";

/** The new title to send, or undefined when the edit changes nothing. */
export function renamedTitle(
  current: string,
  typed: string,
): string | undefined {
  const trimmed = typed.trim();
  return trimmed && trimmed !== current ? typed : undefined;
}

/**
 * How long a click on a title waits for the second click of a double click before it opens
 * the viewer: GTK's default double-click time. Opened at once, the viewer would cover the
 * title and take the second click.
 */
export const DOUBLE_CLICK_MS = 400;

// A library this short is drawn whole; a longer one only around what is in sight.
const WINDOW_FROM_ROWS = 60;
const AROUND_PX = 900;
const FIRST_ROWS = 20;
const ROW_GUESS_PX = 92; // a row with its cover and two lines, and the gap after it

/** The imported PDFs: import, view, rename, delete, or start studying one. */
export function LibraryView(): JSX.Element {
  const [openDoc, setOpenDoc] = createSignal<DocumentRecord | null>(null);
  const [viewerPage, setViewerPage] = createSignal(1);
  const [confirmDelete, setConfirmDelete] = createSignal<string | null>(null);
  const [renaming, setRenaming] = createSignal<string | null>(null);
  let handledRoute: Route | undefined;
  const books = createRowWindow({
    items: docList,
    key: (doc) => doc.id,
    whole: WINDOW_FROM_ROWS,
    aroundPx: AROUND_PX,
    firstRows: FIRST_ROWS,
    guessPx: ROW_GUESS_PX,
    keep: () => renaming() ?? undefined,
  });

  const sessionCounts = createMemo(() => {
    const counts = new Map<string, number>();
    for (const session of sessionList()) {
      if (session.doc_id) {
        counts.set(session.doc_id, (counts.get(session.doc_id) ?? 0) + 1);
      }
    }
    return counts;
  });

  onMount(
    () =>
      void quietly(
        fetchDocs(),
        "the library keeps what it shows until the next load",
      ),
  );

  // One route record opens the viewer once per mount, as soon as its document is listed.
  createEffect(() => {
    const route = currentRoute();
    const docs = docList();
    if (route.name !== "library" || !route.doc || route === handledRoute)
      return;
    const doc = docs.find((d) => d.id === route.doc);
    if (!doc) return;
    handledRoute = route;
    setViewerPage(route.page ?? 1);
    setOpenDoc(doc);
  });

  const importing = () => {
    const state = importState();
    return state !== null && state.error === undefined;
  };

  const commitRename = (doc: DocumentRecord, typed: string) => {
    if (renaming() !== doc.id) return;
    setRenaming(null);
    const title = renamedTitle(doc.title, typed);
    if (title === undefined) return;
    void quietly(
      ipcCommands.docRename(doc.id, title).then(() => fetchDocs()),
      "the list keeps the title it shows",
    );
  };

  const remove = (doc: DocumentRecord) => {
    setConfirmDelete(null);
    forgetDoc(doc.id);
    void quietly(
      ipcCommands.docDelete(doc.id).then(() => {
        void quietly(
          fetchDocs(),
          "the library keeps what it shows until the next load",
        );
        void quietly(
          refreshAll(),
          "the lists keep what they show until the next refresh",
        );
      }),
      "the document stays in the list",
    );
  };

  const study = (doc: DocumentRecord) => {
    setChosenMaterial(doc);
    goHome();
  };

  const open = (doc: DocumentRecord) => {
    setViewerPage(1);
    setOpenDoc(doc);
  };

  let pendingOpen: ReturnType<typeof setTimeout> | undefined;
  // The document a title's click has just opened: a second press that the system counts as
  // the same double click, come late to a busy page, lands on the viewer and still renames.
  let openedByClick: DocumentRecord | undefined;
  const cancelPendingOpen = () => {
    clearTimeout(pendingOpen);
    pendingOpen = undefined;
  };

  const lateSecondPress = (event: MouseEvent) => {
    const doc = openedByClick;
    openedByClick = undefined;
    if (!doc || event.detail < 2 || openDoc()?.id !== doc.id) return;
    event.preventDefault();
    event.stopPropagation();
    startRename(doc);
  };
  window.addEventListener("mousedown", lateSecondPress, true);
  onCleanup(() => {
    cancelPendingOpen();
    window.removeEventListener("mousedown", lateSecondPress, true);
  });

  // A click of the keyboard (detail 0) opens at once; a pointer's first click waits to see
  // whether a second one makes it a double click, which renames.
  const clickTitle = (doc: DocumentRecord, clicks: number) => {
    cancelPendingOpen();
    if (clicks === 0) open(doc);
    else if (clicks === 1) {
      pendingOpen = setTimeout(() => {
        pendingOpen = undefined;
        open(doc);
        openedByClick = doc;
      }, DOUBLE_CLICK_MS);
    } else startRename(doc);
  };
  const startRename = (doc: DocumentRecord) => {
    cancelPendingOpen();
    openedByClick = undefined;
    setOpenDoc(null);
    setRenaming(doc.id);
  };

  return (
    <div class="screen library">
      <TopBar crumbs={[HOME_CRUMB, { label: "Biblioteca" }]} />
      <div class="library-body" ref={books.scroller}>
        <header class="library-head">
          <div>
            <h1>Biblioteca</h1>
            <p class="library-lead">
              Livros, apostilas e anotações em PDF. O tutor ensina a partir
              deles e cita as páginas.
            </p>
          </div>
          <button
            type="button"
            class="btn primary"
            disabled={importing()}
            onClick={() => pickPdfs()}
          >
            <Icon name="plus" size={15} />
            Importar PDF
          </button>
        </header>
        <Show
          when={docList().length > 0}
          fallback={
            <button
              type="button"
              class="library-empty"
              onClick={() => pickPdfs()}
            >
              <Icon name="book" size={22} />
              <strong>Solte um PDF em qualquer lugar da janela</strong>
              <span>
                ou clique para escolher um arquivo. O texto é lido e indexado
                neste computador.
              </span>
            </button>
          }
        >
          <ul class="library-list" ref={books.list} style={books.padding()}>
            <For each={books.rows()}>
              {(doc) => (
                <li class="library-row">
                  <button
                    type="button"
                    class="library-cover"
                    title="Ver o PDF"
                    onClick={() => open(doc)}
                  >
                    PDF
                  </button>
                  <div class="library-main">
                    <Show
                      when={renaming() === doc.id}
                      fallback={
                        <button
                          type="button"
                          class="library-title"
                          title="Clique para ver, duplo clique para renomear"
                          onClick={(event) => clickTitle(doc, event.detail)}
                          onDblClick={() => startRename(doc)}
                        >
                          {doc.title}
                        </button>
                      }
                    >
                      <input
                        class="library-rename"
                        aria-label="Título"
                        value={doc.title}
                        ref={(field) =>
                          requestAnimationFrame(() => {
                            field.focus();
                            field.select();
                          })
                        }
                        onKeyDown={(event) => {
                          if (event.key === "Enter") {
                            event.preventDefault();
                            commitRename(doc, event.currentTarget.value);
                          } else if (event.key === "Escape") {
                            event.preventDefault();
                            setRenaming(null);
                          }
                        }}
                        onBlur={(event) =>
                          commitRename(doc, event.currentTarget.value)
                        }
                      />
                    </Show>
                    <div class="library-details">
                      {detailsLine(doc, sessionCounts().get(doc.id) ?? 0)}
                    </div>
                    <Show when={looksScanned(doc)}>
                      <div class="library-warning" role="status">
                        <i class="status-dot" />
                        Quase sem texto: parece um PDF escaneado, então o tutor
                        não consegue ler o conteúdo.
                      </div>
                    </Show>
                  </div>
                  <button
                    type="button"
                    class="btn small"
                    onClick={() => study(doc)}
                  >
                    Estudar
                    <Icon name="arrowRight" size={14} />
                  </button>
                  <button
                    type="button"
                    class="btn small ghost library-delete"
                    classList={{ danger: confirmDelete() === doc.id }}
                    aria-label={`Apagar ${doc.title}`}
                    title={
                      confirmDelete() === doc.id
                        ? "Clique de novo para apagar"
                        : "Apagar da biblioteca"
                    }
                    onClick={() => {
                      if (confirmDelete() === doc.id) remove(doc);
                      else setConfirmDelete(doc.id);
                    }}
                    onMouseLeave={() => {
                      if (confirmDelete() === doc.id) setConfirmDelete(null);
                    }}
                  >
                    <Show
                      when={confirmDelete() === doc.id}
                      fallback={<Icon name="trash" size={15} />}
                    >
                      Apagar?
                    </Show>
                  </button>
                </li>
              )}
            </For>
          </ul>
          <p class="library-note">
            As sessões de um documento apagado continuam no histórico, mas sem
            acesso às páginas.
          </p>
        </Show>
      </div>
      <Show when={openDoc()}>
        {(doc) => (
          <PdfViewer
            doc={doc()}
            page={viewerPage()}
            onClose={() => {
              setOpenDoc(null);
              setViewerPage(1);
            }}
          />
        )}
      </Show>
    </div>
  );
}
