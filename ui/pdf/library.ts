import type { PDFDocumentLoadingTask, PDFDocumentProxy } from "pdfjs-dist";
import { ipcCommands } from "../ipc";
import { quietly } from "../core";

type PdfLibrary = typeof import("./display");

let library: Promise<PdfLibrary> | undefined;

/** pdf.js and its worker, loaded together on first use; later calls share the one load. */
export function loadPdfLibrary(): Promise<PdfLibrary> {
  library ??= Promise.all([
    import("./display"),
    import("./worker?worker&url"),
  ]).then(([lib, worker]) => {
    lib.GlobalWorkerOptions.workerSrc = worker.default;
    return lib;
  });
  // A failed load is tried again by the next caller.
  library.catch(() => (library = undefined));
  return library;
}

// pdf.js wants absolute folder addresses that end in "/".
const folder = (path: string) => new URL(path, location.href).href;

const tasks = new WeakMap<PDFDocumentProxy, PDFDocumentLoadingTask>();

/** Opens PDF bytes; pdf.js takes over the buffer, so pass a copy of bytes still needed. */
export async function openPdf(data: Uint8Array): Promise<PDFDocumentProxy> {
  const lib = await loadPdfLibrary();
  const task = lib.getDocument({
    data,
    cMapUrl: folder("/pdfjs/cmaps/"),
    cMapPacked: true,
    standardFontDataUrl: folder("/pdfjs/standard_fonts/"),
    wasmUrl: folder("/pdfjs/wasm/"),
    iccUrl: folder("/pdfjs/iccs/"),
    // Off by default on a scheme that is not http(s), which turns colour management off.
    useWorkerFetch: true,
  });
  const doc = await task.promise;
  tasks.set(doc, task);
  return doc;
}

export function closePdf(doc: PDFDocumentProxy): void {
  const task = tasks.get(doc);
  tasks.delete(doc);
  void quietly(
    (task ?? doc.loadingTask).destroy(),
    "pdf.js keeps a closed document's worker memory until the page ends",
  );
}

const docCache = new Map<string, Promise<PDFDocumentProxy>>();

/** The opened PDF of a stored document, fetched and opened once per id. */
export function loadDoc(id: string): Promise<PDFDocumentProxy> {
  const cached = docCache.get(id);
  if (cached) return cached;
  const loading = ipcCommands
    .docFile(id)
    .then((bytes) => openPdf(new Uint8Array(bytes)));
  docCache.set(id, loading);
  loading.catch(() => {
    if (docCache.get(id) === loading) docCache.delete(id);
  });
  return loading;
}

export function forgetDoc(id: string): void {
  const cached = docCache.get(id);
  if (!cached) return;
  docCache.delete(id);
  void quietly(
    cached.then(closePdf),
    "a document that never opened has nothing to close",
  );
}
