// The worker's entry: the stream polyfill runs before pdf.js's worker code.
import "./poly";
import "pdfjs-dist/build/pdf.worker.mjs";
