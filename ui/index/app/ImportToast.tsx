import type { JSX } from "solid-js";

// TODO: the PDF import progress toast comes with the library work.
export function ImportToast(): JSX.Element {
  return null;
}
