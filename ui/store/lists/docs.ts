import { createSignal } from "solid-js";
import { ipcCommands, type DocumentRecord } from "../../ipc";
import { makeLatest } from "../latest";

export const [docList, setDocList] = createSignal<DocumentRecord[]>([]);

const docLoads = makeLatest();

export async function fetchDocs(): Promise<void> {
  const fresh = docLoads.begin();
  const docs = await ipcCommands.docsList();
  if (fresh()) setDocList(docs);
}

export function isPdfFile(file: File): boolean {
  return (
    file.type === "application/pdf" || file.name.toLowerCase().endsWith(".pdf")
  );
}

/**
 * Imports the PDFs among the given files, one after another.
 * TODO: the library's import pipeline and its toast take over from here; until
 * they land the files are only sorted out.
 */
export async function importPdfs(files: readonly File[]): Promise<void> {
  const pdfs = files.filter(isPdfFile);
  if (pdfs.length === 0) return;
}
