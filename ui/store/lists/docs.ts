import { createSignal } from "solid-js";
import { ipcCommands, type DocumentRecord } from "../../ipc";
import type { ImportProgress } from "../../pdf";
import { makeLatest } from "../latest";
import { goHome } from "../nav/actions";
import { errorText } from "../text/text";
import { makeThrottle } from "../throttle";
import { setChosenMaterial } from "./lists";
import { quietly } from "../../core";

export const [docList, setDocList] = createSignal<DocumentRecord[]>([]);

/** The import shown in the toast; an error record stays until the toast is closed. */
export const [importState, setImportState] =
  createSignal<ImportProgress | null>(null);

/** An import is reading or storing a file (and has not failed). */
export function importRunning(): boolean {
  const state = importState();
  return state !== null && state.error === undefined;
}

/** The toast follows an import a few times a second, however fast pages are read. */
export const PROGRESS_SHOWN_MS = 250;

const docLoads = makeLatest();

export async function fetchDocs(): Promise<void> {
  const fresh = docLoads.begin();
  const docs = await ipcCommands.docsList();
  if (fresh()) setDocList(docs);
}

export function isPdfFile(file: Pick<File, "name" | "type">): boolean {
  return (
    file.type === "application/pdf" || file.name.toLowerCase().endsWith(".pdf")
  );
}

/**
 * Imports the PDFs among the given files, one after another; stops at the first failure,
 * which the toast shows, so it never rejects. Ignored while an import runs or its error is
 * still shown.
 */
export async function importPdfs(files: readonly File[]): Promise<void> {
  const pdfs = files.filter(isPdfFile);
  if (pdfs.length === 0 || importState() !== null) return;
  let last: DocumentRecord | undefined;
  let current = pdfs[0]!;
  // Set before the first await, so a second drop meanwhile is refused.
  setImportState({ name: current.name, page: 0, pages: 0 });
  try {
    const { importPdf } = await import("../../pdf");
    for (const file of pdfs) {
      current = file;
      setImportState({ name: file.name, page: 0, pages: 0 });
      // The last page shows at once: storing the document follows it.
      const shown = makeThrottle(setImportState, PROGRESS_SHOWN_MS);
      try {
        last = await importPdf(file, (progress) =>
          progress.page === progress.pages
            ? shown.now(progress)
            : shown.push(progress),
        );
      } finally {
        shown.cancel();
      }
    }
  } catch (error) {
    setImportState({
      name: current.name,
      page: 0,
      pages: 0,
      error: `Não consegui ler ${current.name}: ${errorText(error)}`,
    });
    void quietly(
      fetchDocs(),
      "the library keeps what it shows until the next load",
    );
    return;
  }
  setImportState(null);
  void quietly(
    fetchDocs(),
    "the library keeps what it shows until the next load",
  );
  if (last) {
    setChosenMaterial(last);
    goHome();
  }
}
