import type { JSX } from "solid-js";

// TODO: the undo toast of a trashed session comes with the sessions drawer.
export function TrashToast(): JSX.Element {
  return null;
}
