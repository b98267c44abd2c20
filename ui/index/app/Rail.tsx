import type { JSX } from "solid-js";
import {
  currentRoute,
  drawerShown,
  goHome,
  navigate,
  reviewSummary,
  toggleDrawer,
  type Route,
} from "../../store";
import { RailButton } from "./RailButton";

/** The navigation column at the window's left edge; its background moves the window. */
export function Rail(): JSX.Element {
  const at = (name: Route["name"]) => currentRoute().name === name;
  const due = () => reviewSummary()?.due ?? 0;
  return (
    <nav class="rail" data-drag-region>
      <button
        type="button"
        class="rail-logo"
        aria-label="Nivora, novo objetivo"
        onClick={() => goHome()}
      >
        <img src="/mark.svg" alt="" />
      </button>
      <RailButton
        icon="sidebar"
        label={
          drawerShown()
            ? "Recolher sessões (Ctrl+B)"
            : "Mostrar sessões (Ctrl+B)"
        }
        active={drawerShown()}
        onClick={toggleDrawer}
      />
      <RailButton
        icon="home"
        label="Início (Ctrl+N)"
        active={at("home")}
        onClick={goHome}
      />
      <RailButton
        icon="book"
        label="Biblioteca de PDFs"
        active={at("library")}
        onClick={() => navigate({ name: "library" })}
      />
      <RailButton
        icon="repeat"
        label={due() > 0 ? `Revisar (${due()} para hoje)` : "Revisar"}
        active={at("review")}
        badge={due() > 0}
        onClick={() => navigate({ name: "review" })}
      />
      <RailButton
        icon="graph"
        label="Grafo de conhecimento"
        active={at("graph")}
        onClick={() => navigate({ name: "graph" })}
      />
      <div class="rail-spacer" data-drag-region />
      <RailButton
        icon="settings"
        label="Configurações"
        active={at("settings")}
        onClick={() => navigate({ name: "settings" })}
      />
    </nav>
  );
}
