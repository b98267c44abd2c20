export { LibraryView } from "./LibraryView";
export { PdfViewer, type PdfViewerProps } from "./PdfViewer";
