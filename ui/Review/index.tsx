import type { JSX } from "solid-js";
import { HOME_CRUMB, TopBar } from "../TopBar";

// TODO: the review session comes with the review work; it reads the route's `node`.
export function ReviewView(): JSX.Element {
  return (
    <div class="screen">
      <TopBar crumbs={[HOME_CRUMB, { label: "Revisão" }]} />
    </div>
  );
}
