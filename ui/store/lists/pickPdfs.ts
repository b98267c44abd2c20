import { importPdfs } from "./docs";

// The open dialog's input. Nothing else refers to a detached input while the learner browses,
// and once it is collected the dialog's answer reaches nobody: a pick made after a long browse
// was lost.
let waiting: HTMLInputElement | undefined;

// The system's file dialog for PDFs; what the learner picks goes to the same import as a drop.
export function pickPdfs(): void {
  const input = document.createElement("input");
  input.type = "file";
  input.accept = "application/pdf,.pdf";
  input.multiple = true;
  const answered = () => {
    if (waiting === input) waiting = undefined;
  };
  input.addEventListener(
    "change",
    () => {
      answered();
      void importPdfs([...(input.files ?? [])]);
    },
    { once: true },
  );
  input.addEventListener("cancel", answered, { once: true });
  waiting = input;
  input.click();
}
