import { createMemo, For, Show, type JSX } from "solid-js";
import type { GraphData, GraphNode, NodeDetail } from "../../ipc";
import { MarkdownView } from "../../markdown";
import { navigate } from "../../store";
import { Icon, IconButton } from "../../controls";
import { memoryLine, recallInfo } from "./layout";

export type GraphCardProps = {
  node: GraphNode;
  graph: GraphData;
  /** Undefined until node_detail has answered for this node. */
  detail: NodeDetail | undefined;
  onClose: () => void;
  onFocus: (id: string) => void;
};

/** Premises and conclusions of a node, from the loaded graph; edges to missing nodes left out. */
export function neighbours(graph: GraphData, id: string) {
  const byId = new Map(graph.nodes.map((n) => [n.id, n]));
  const premises: GraphNode[] = [];
  const conclusions: GraphNode[] = [];
  for (const edge of graph.edges) {
    if (edge.dst === id) {
      const n = byId.get(edge.src);
      if (n) premises.push(n);
    }
    if (edge.src === id) {
      const n = byId.get(edge.dst);
      if (n) conclusions.push(n);
    }
  }
  return { premises, conclusions };
}

function NodeList(props: {
  title: string;
  nodes: GraphNode[];
  onFocus: (id: string) => void;
}): JSX.Element {
  return (
    <Show when={props.nodes.length > 0}>
      <div class="graph-card-list">
        <h3>{props.title}</h3>
        <For each={props.nodes}>
          {(n) => (
            <button
              type="button"
              class="graph-card-link"
              onClick={() => props.onFocus(n.id)}
            >
              <Icon name="arrowRight" size={13} />
              {n.label}
            </button>
          )}
        </For>
      </div>
    </Show>
  );
}

/** The selected idea: its statement, memory, neighbours and where it was learned. */
export function GraphCard(props: GraphCardProps): JSX.Element {
  const links = createMemo(() => neighbours(props.graph, props.node.id));
  const card = () => props.detail?.card ?? null;
  const origin = () => props.detail?.origin ?? null;
  const sessions = () => props.detail?.sessions ?? [];
  return (
    <aside class="graph-card" aria-label={props.node.label}>
      <IconButton
        class="icon-btn small graph-card-close"
        label="Fechar"
        onClick={() => props.onClose()}
      >
        <Icon name="x" size={15} />
      </IconButton>
      <h2>{props.node.label}</h2>
      <MarkdownView class="graph-card-statement" text={props.node.statement} />
      <Show when={card()}>
        {(c) => (
          <p class="graph-card-memory">
            <span
              class="graph-dot"
              style={{ background: recallInfo(c().recall).colour }}
            />
            {memoryLine(c(), Date.now())}
          </p>
        )}
      </Show>
      <NodeList
        title="Vem de"
        nodes={links().premises}
        onFocus={(id) => props.onFocus(id)}
      />
      <NodeList
        title="Leva a"
        nodes={links().conclusions}
        onFocus={(id) => props.onFocus(id)}
      />
      <Show when={card() || origin()}>
        <div class="graph-card-actions">
          <Show when={card()}>
            <button
              type="button"
              class="btn small primary"
              onClick={() => navigate({ name: "review", node: props.node.id })}
            >
              <Icon name="repeat" size={13} />
              Revisar agora
            </button>
          </Show>
          <Show when={origin()}>
            {(o) => (
              <button
                type="button"
                class="btn small"
                onClick={() =>
                  navigate({ name: "session", id: o()[0], focus: o()[1] })
                }
              >
                Ver a explicação
                <Icon name="arrowRight" size={13} />
              </button>
            )}
          </Show>
        </div>
      </Show>
      <Show when={sessions().length > 0}>
        <p class="graph-card-sessions">
          {"Aprendida em "}
          <For each={sessions()}>
            {(s, i) => (
              <>
                {i() > 0 ? ", " : ""}
                <button
                  type="button"
                  class="link"
                  onClick={() => navigate({ name: "session", id: s.id })}
                >
                  {s.title}
                </button>
              </>
            )}
          </For>
        </p>
      </Show>
    </aside>
  );
}
