import { createSignal } from "solid-js";

// Keys in the listed order: routes are compared by their JSON text.
export type Route =
  | { name: "home" }
  | { name: "session"; id: string; focus?: string }
  | { name: "graph"; focus?: string }
  | { name: "settings" }
  | { name: "library"; doc?: string; page?: number }
  | { name: "review"; node?: string };

export const HISTORY_LIMIT = 50;

type History = { entries: Route[]; index: number };

const START: History = { entries: [{ name: "home" }], index: 0 };
const [history, setHistory] = createSignal<History>(START);

export const currentRoute = (): Route => {
  const h = history();
  return h.entries[h.index] ?? START.entries[0]!;
};
export const canGoBack = () => history().index > 0;
export const canGoForward = () => {
  const h = history();
  return h.index < h.entries.length - 1;
};

/** Shows a screen; the forward entries are dropped, and only the last 50 kept. */
export function navigate(route: Route): void {
  const h = history();
  if (JSON.stringify(route) === JSON.stringify(h.entries[h.index])) return;
  const entries = [...h.entries.slice(0, h.index + 1), route].slice(
    -HISTORY_LIMIT,
  );
  setHistory({ entries, index: entries.length - 1 });
}

export function goBack(): void {
  if (canGoBack()) setHistory((h) => ({ ...h, index: h.index - 1 }));
}

export function goForward(): void {
  if (canGoForward()) setHistory((h) => ({ ...h, index: h.index + 1 }));
}
