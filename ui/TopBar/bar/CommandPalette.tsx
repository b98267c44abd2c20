import type { JSX } from "solid-js";

// TODO: the search and action palette of the top bar comes with the sessions work.
export function CommandPalette(): JSX.Element {
  return null;
}
