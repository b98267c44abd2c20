import { importPdfs } from "../../store";

// TODO: the library's import brings its own picker; this one hands the chosen
// files to the same import as a drop does.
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
