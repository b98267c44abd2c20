import type { JSX } from "solid-js";
import { HOME_CRUMB, TopBar } from "../TopBar";

// TODO: the PDF library comes with the library work; it reads the route's `doc` and `page`.
export function LibraryView(): JSX.Element {
  return (
    <div class="screen">
      <TopBar crumbs={[HOME_CRUMB, { label: "Biblioteca" }]} />
    </div>
  );
}
