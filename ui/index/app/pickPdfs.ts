import { importPdfs } from "../../store";

// The system's file dialog for PDFs; what the learner picks goes to the same import as a drop.
export function pickPdfs(): void {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "application/pdf,.pdf";
  input.multiple = true;
  input.addEventListener(
    "change",
    () => void importPdfs([...(input.files ?? [])]).catch(() => {}),
    { once: true },
  );
  input.click();
}
