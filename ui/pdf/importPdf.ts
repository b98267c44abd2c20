import type { PDFDocumentProxy } from "pdfjs-dist";
import { ipcCommands, type DocumentRecord } from "../ipc";
import { readableImportError } from "./errors";
import { closePdf, openPdf } from "./library";
import { readOutline } from "./outline";
import { joinTextItems, type TextItemLike } from "./text";
import { chooseTitle } from "./title";

/** Where an import stands; `pages` is 0 until the file is open. */
export type ImportProgress = {
  name: string;
  page: number;
  pages: number;
  error?: string;
};

export const SCANNED_CHARS_PER_PAGE = 40;

/** What pageText needs of an opened pdf.js document. */
export type PageSource = {
  getPage(n: number): Promise<{
    getTextContent(): Promise<{ items: readonly object[] }>;
    cleanup(): unknown;
  }>;
};

async function pageItems(
  doc: PageSource,
  n: number,
): Promise<readonly TextItemLike[]> {
  const page = await doc.getPage(n);
  const content = await page.getTextContent();
  page.cleanup();
  return content.items as readonly TextItemLike[];
}

export async function pageText(doc: PageSource, n: number): Promise<string> {
  return joinTextItems(await pageItems(doc, n));
}

/** Too little text per page to be anything but scanned images. */
export function looksScanned(doc: Pick<DocumentRecord, "pages" | "chars">) {
  return doc.pages > 0 && doc.chars / doc.pages < SCANNED_CHARS_PER_PAGE;
}

/** Progress goes out after page 1, every 4th page and the last. */
export function reportsProgress(page: number, pages: number): boolean {
  return page === 1 || page % 4 === 0 || page === pages;
}

async function metadataTitle(doc: PDFDocumentProxy): Promise<unknown> {
  try {
    const meta = await doc.getMetadata();
    return (meta.info as { Title?: unknown } | undefined)?.Title;
  } catch {
    return undefined;
  }
}

/**
 * Reads a PDF's text, outline and title, stores it, then stores its original bytes. pdf.js's
 * known failures (a password, a damaged file) reject with texts of ours.
 */
export async function importPdf(
  file: File,
  onProgress: (progress: ImportProgress) => void,
): Promise<DocumentRecord> {
  try {
    return await readAndStore(file, onProgress);
  } catch (error) {
    throw readableImportError(error);
  }
}

async function readAndStore(
  file: File,
  onProgress: (progress: ImportProgress) => void,
): Promise<DocumentRecord> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const doc = await openPdf(bytes.slice());
  try {
    const pages: string[] = [];
    // The worker reads page n + 1 while this thread joins page n's text.
    const readAhead = (n: number) => {
      const read = pageItems(doc, n);
      // Left unawaited only when the import has already failed, which says why.
      read.catch(() => {});
      return read;
    };
    let next = readAhead(1);
    for (let n = 1; n <= doc.numPages; n++) {
      const items = await next;
      if (n < doc.numPages) next = readAhead(n + 1);
      pages.push(joinTextItems(items));
      if (reportsProgress(n, doc.numPages)) {
        onProgress({ name: file.name, page: n, pages: doc.numPages });
      }
    }
    const title = chooseTitle(await metadataTitle(doc), file.name);
    const outline = await readOutline(doc);
    const record = await ipcCommands.docCreate({
      title,
      file_name: file.name,
      pages,
      outline,
    });
    await ipcCommands.docFilePut(record.id, bytes);
    return record;
  } finally {
    closePdf(doc);
  }
}
