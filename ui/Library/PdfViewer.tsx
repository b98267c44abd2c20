import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import {
  createEffect,
  createSignal,
  on,
  onCleanup,
  onMount,
  Show,
  untrack,
  type JSX,
} from "solid-js";
import { MicButton } from "../dictation";
import type { DocumentRecord } from "../ipc";
import { loadDoc } from "../pdf";
import { errorText } from "../store";
import { Icon, IconButton } from "../controls";
import {
  clampPage,
  pageFromField,
  renderSize,
  stepZoom,
  ZOOM_MAX,
  ZOOM_MIN,
} from "./viewerMath";

export type PdfViewerProps = {
  doc: DocumentRecord;
  page: number;
  onClose: () => void;
  onAsk?: (page: number, text: string) => void;
  askBusy?: boolean;
};

function inTextField(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    target.closest("input, textarea, [contenteditable='true']") !== null
  );
}

/** A stored PDF page by page over the whole window; with `onAsk`, a bar to ask about the page. */
export function PdfViewer(props: PdfViewerProps): JSX.Element {
  const [pdf, setPdf] = createSignal<PDFDocumentProxy | null>(null);
  const [loadError, setLoadError] = createSignal<string | null>(null);
  // The starting page; later changes of the property arrive through the effect below.
  const [page, setPage] = createSignal(
    untrack(() => clampPage(props.page, props.doc.pages)),
  );
  const [zoom, setZoom] = createSignal(1);
  const [pageField, setPageField] = createSignal(untrack(() => String(page())));
  const [question, setQuestion] = createSignal("");
  let stage: HTMLDivElement | undefined;
  let canvas: HTMLCanvasElement | undefined;
  let questionField: HTMLTextAreaElement | undefined;
  let running: RenderTask | undefined;
  let renderToken = 0;

  const pageCount = () => pdf()?.numPages ?? props.doc.pages;
  const goTo = (p: number) => setPage(clampPage(p, pageCount()));

  createEffect(
    on(
      () => props.page,
      (p) => goTo(p),
      { defer: true },
    ),
  );
  createEffect(() => setPageField(String(page())));

  const onKey = (event: KeyboardEvent) => {
    if (inTextField(event.target)) return;
    switch (event.key) {
      case "Escape":
        props.onClose();
        break;
      case "ArrowRight":
      case "PageDown":
        goTo(page() + 1);
        break;
      case "ArrowLeft":
      case "PageUp":
        goTo(page() - 1);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  onMount(() => {
    let alive = true;
    loadDoc(props.doc.id).then(
      (doc) => alive && setPdf(doc),
      (error: unknown) => alive && setLoadError(errorText(error)),
    );
    window.addEventListener("keydown", onKey);
    onCleanup(() => {
      alive = false;
      window.removeEventListener("keydown", onKey);
      renderToken += 1;
      running?.cancel();
    });
  });

  const render = async (doc: PDFDocumentProxy, n: number, z: number) => {
    const token = ++renderToken;
    running?.cancel();
    running = undefined;
    try {
      const pdfPage = await doc.getPage(n);
      if (token !== renderToken || !stage || !canvas) return;
      const base = pdfPage.getViewport({ scale: 1 });
      const size = renderSize(
        stage.clientWidth,
        base.width,
        base.height,
        z,
        window.devicePixelRatio,
      );
      const viewport = pdfPage.getViewport({ scale: size.scale });
      const offscreen = document.createElement("canvas");
      offscreen.width = Math.floor(size.width * size.ratio);
      offscreen.height = Math.floor(size.height * size.ratio);
      const task = pdfPage.render({
        canvas: offscreen,
        viewport,
        transform:
          size.ratio !== 1 ? [size.ratio, 0, 0, size.ratio, 0, 0] : undefined,
      });
      running = task;
      await task.promise;
      if (token !== renderToken) return;
      canvas.width = offscreen.width;
      canvas.height = offscreen.height;
      canvas.style.width = `${size.width}px`;
      canvas.style.height = `${size.height}px`;
      canvas.getContext("2d")?.drawImage(offscreen, 0, 0);
      stage.scrollTop = 0;
    } catch {
      // A cancelled or failed render leaves the last picture in place.
    }
  };

  createEffect(() => {
    const doc = pdf();
    if (doc) void render(doc, page(), zoom());
  });

  const commitField = () => {
    const asked = pageFromField(pageField(), pageCount());
    if (asked !== undefined) goTo(asked);
    else setPageField(String(page()));
  };

  const ask = () => {
    const text = question().trim();
    if (!text || props.askBusy || !props.onAsk) return;
    props.onAsk(page(), text);
    setQuestion("");
  };

  return (
    <div
      class="pdf-overlay"
      onClick={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <div
        class="pdf-dialog"
        role="dialog"
        aria-label={`${props.doc.title}, página ${page()}`}
      >
        <header class="pdf-head">
          <Icon name="book" size={16} />
          <span class="pdf-title" title={props.doc.title}>
            {props.doc.title}
          </span>
          <div class="pdf-tools">
            <IconButton
              class="icon-btn"
              label="Página anterior (←)"
              disabled={page() <= 1}
              onClick={() => goTo(page() - 1)}
            >
              <Icon name="chevronLeft" size={16} />
            </IconButton>
            <input
              class="pdf-page-field"
              inputmode="numeric"
              aria-label="Página"
              value={pageField()}
              onInput={(event) => setPageField(event.currentTarget.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  commitField();
                }
              }}
              onBlur={() => setPageField(String(page()))}
            />
            <span class="pdf-count">de {pageCount()}</span>
            <IconButton
              class="icon-btn"
              label="Próxima página (→)"
              disabled={page() >= pageCount()}
              onClick={() => goTo(page() + 1)}
            >
              <Icon name="chevronRight" size={16} />
            </IconButton>
            <span class="pdf-sep" />
            <IconButton
              class="icon-btn"
              label="Diminuir"
              disabled={zoom() <= ZOOM_MIN}
              onClick={() => setZoom(stepZoom(zoom(), -1))}
            >
              <Icon name="minus" size={15} />
            </IconButton>
            <span class="pdf-zoom">{Math.round(zoom() * 100)}%</span>
            <IconButton
              class="icon-btn"
              label="Aumentar"
              disabled={zoom() >= ZOOM_MAX}
              onClick={() => setZoom(stepZoom(zoom(), 1))}
            >
              <Icon name="plus" size={15} />
            </IconButton>
            <button
              type="button"
              class="icon-btn"
              title="Fechar (Esc)"
              aria-label="Fechar"
              onClick={() => props.onClose()}
            >
              <Icon name="x" size={16} />
            </button>
          </div>
        </header>
        <div class="pdf-stage" ref={stage}>
          <Show when={loadError()}>
            <p class="pdf-note">{loadError()}</p>
          </Show>
          <Show when={!loadError() && !pdf()}>
            <p class="pdf-note">Abrindo o PDF…</p>
          </Show>
          <canvas
            ref={canvas}
            class="pdf-canvas"
            classList={{ hidden: !pdf() || loadError() !== null }}
          />
        </div>
        <Show when={props.onAsk}>
          <div class="pdf-ask">
            <textarea
              ref={questionField}
              rows={1}
              value={question()}
              aria-label={`Perguntar sobre a página ${page()}`}
              placeholder={
                props.askBusy
                  ? "O tutor está respondendo. Espere ele terminar para perguntar."
                  : `Perguntar ao tutor sobre a página ${page()}…`
              }
              onInput={(event) => setQuestion(event.currentTarget.value)}
              onKeyDown={(event) => {
                if (event.key === "Escape") {
                  event.preventDefault();
                  event.stopPropagation();
                  event.currentTarget.blur();
                } else if (
                  event.key === "Enter" &&
                  !event.shiftKey &&
                  !event.isComposing
                ) {
                  event.preventDefault();
                  ask();
                }
              }}
            />
            <MicButton target={() => questionField} hint={props.doc.title} />
            <button
              type="button"
              class="icon-btn"
              title="Perguntar (Enter; Shift+Enter quebra a linha)"
              aria-label="Perguntar"
              disabled={!question().trim() || props.askBusy}
              onClick={ask}
            >
              <Icon name="send" size={16} />
            </button>
          </div>
        </Show>
      </div>
    </div>
  );
}
