// pdf.js's display library, after the stream polyfill (imports run in order).
import "./poly";

export * from "pdfjs-dist";
