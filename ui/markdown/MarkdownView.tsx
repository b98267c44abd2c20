import {
  createContext,
  createMemo,
  createRenderEffect,
  useContext,
  type JSX,
} from "solid-js";
import { renderMarkdown } from "./render";

/**
 * Whether page references become buttons. A view that handles their clicks
 * (the session screen, for a session tied to a document) provides it.
 */
export const CiteContext = createContext<() => boolean>(() => false);

export type MarkdownViewProps = { text: string; class?: string };

/** Rendered Markdown; the HTML is written only when it changes. */
export function MarkdownView(props: MarkdownViewProps): JSX.Element {
  const cites = useContext(CiteContext);
  const html = createMemo(() => renderMarkdown(props.text, { cites: cites() }));
  const element = (
    <div class={props.class ? `md ${props.class}` : "md"} />
  ) as HTMLDivElement;
  let shown: string | undefined;
  createRenderEffect(() => {
    const next = html();
    if (next === shown) return;
    element.innerHTML = next;
    shown = next;
  });
  return element;
}
