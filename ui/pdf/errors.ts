// pdf.js explains its failures in English; the known ones get texts of ours, shown after
// "Não consegui ler <name>: ". Unknown ones keep pdf.js's own text.

const EMPTY_FILE = /is empty/i;

/** The text of a failed read of a PDF, by the kind pdf.js names. */
export function pdfErrorText(error: unknown): string | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const { name, message } = error as { name?: unknown; message?: unknown };
  switch (name) {
    case "PasswordException":
      return "o PDF é protegido por senha. Tire a senha e importe de novo.";
    case "InvalidPDFException":
      return typeof message === "string" && EMPTY_FILE.test(message)
        ? "o arquivo está vazio."
        : "o arquivo está danificado ou não é um PDF.";
    case "MissingPDFException":
      return "o arquivo não foi encontrado.";
    case "ResponseException":
    case "UnexpectedResponseException":
      return "não foi possível carregar o arquivo.";
    default:
      return undefined;
  }
}

/** The error to show for a failed import: ours for pdf.js's known failures, else as it came. */
export function readableImportError(error: unknown): unknown {
  const text = pdfErrorText(error);
  return text === undefined ? error : new Error(text);
}
