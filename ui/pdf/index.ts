// PDFs in the page: pdf.js loads on first use only, never in the first page load.
export {
  closePdf,
  forgetDoc,
  loadDoc,
  loadPdfLibrary,
  openPdf,
} from "./library";
export {
  importPdf,
  looksScanned,
  pageText,
  reportsProgress,
  type ImportProgress,
} from "./importPdf";
export { readOutline, type OutlineEntry } from "./outline";
export { chooseTitle } from "./title";
export { joinTextItems } from "./text";
