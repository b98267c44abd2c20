import type { JSX } from "solid-js";
import { HOME_CRUMB, TopBar } from "../../TopBar";

// TODO: the knowledge-graph canvas comes with the review work; it reads the route's `focus`.
export function GraphView(): JSX.Element {
  return (
    <div class="screen">
      <TopBar crumbs={[HOME_CRUMB, { label: "Grafo de conhecimento" }]} />
    </div>
  );
}
