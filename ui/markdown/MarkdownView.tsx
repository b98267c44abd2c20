import {
  createContext,
  createRenderEffect,
  onCleanup,
  useContext,
  type JSX,
} from "solid-js";
import { splitBlocks } from "./blocks";
import { mathReady } from "./math";
import { renderMarkdown } from "./render";

/**
 * Whether page references become buttons. A view that handles their clicks
 * (the session screen, for a session tied to a document) provides it.
 */
export const CiteContext = createContext<() => boolean>(() => false);

export type MarkdownViewProps = {
  text: string;
  class?: string;
  /** The text is still growing at its end (a reply arriving). */
  streaming?: boolean;
};

// While streaming, a last piece longer than this shows as plain text in pieces of this size:
// re-rendering it as Markdown on every frame would cost the square of its length.
const PLAIN_TAIL_CHARS = 8000;
// While streaming, the next render waits this many times as long as the last one took, so the
// window keeps most of its time for input however long the reply grows.
const RENDER_SPACING = 3;

type Piece = { plain: boolean; text: string };

/** A piece's HTML, kept while the same pieces come back (the stored reply after its stream). */
const cache = new Map<string, string>();
let cachedChars = 0;
const CACHE_CHARS = 4_000_000;

function pieceHtml(text: string, cites: boolean): string {
  const key = `${cites ? "c" : "-"}${mathReady() ? "m" : "-"}${text}`;
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  const html = renderMarkdown(text, { cites });
  cache.set(key, html);
  cachedChars += key.length + html.length;
  for (const [old, value] of cache) {
    if (cachedChars <= CACHE_CHARS) break;
    cache.delete(old);
    cachedChars -= old.length + value.length;
  }
  return html;
}

function piecesOf(text: string, streaming: boolean): Piece[] {
  const pieces: Piece[] = splitBlocks(text).map((piece) => ({
    plain: false,
    text: piece,
  }));
  const last = pieces[pieces.length - 1]!;
  if (!streaming || last.text.length <= PLAIN_TAIL_CHARS) return pieces;
  pieces.pop();
  for (let at = 0; at < last.text.length; at += PLAIN_TAIL_CHARS)
    pieces.push({
      plain: true,
      text: last.text.slice(at, at + PLAIN_TAIL_CHARS),
    });
  return pieces;
}

/**
 * Rendered Markdown, piece by piece: a piece whose text is unchanged keeps its elements, so a
 * growing reply re-renders only its end.
 */
export function MarkdownView(props: MarkdownViewProps): JSX.Element {
  const cites = useContext(CiteContext);
  const element = (
    <div class={props.class ? `md ${props.class}` : "md"} />
  ) as HTMLDivElement;
  // What is on screen, piece by piece: its text, and the HTML (or plain text) drawn for it.
  let shown: { piece: Piece; content: string; nodes: ChildNode[] }[] = [];
  let shownFor = "";
  let timer: ReturnType<typeof setTimeout> | undefined;
  let nextAt = 0;
  onCleanup(() => clearTimeout(timer));

  function draw(text: string, streaming: boolean, withCites: boolean): void {
    const started = performance.now();
    const mode = `${withCites}${mathReady()}`;
    const pieces = piecesOf(text, streaming);
    let kept = 0;
    if (mode === shownFor)
      while (
        kept < shown.length &&
        kept < pieces.length &&
        shown[kept]!.piece.plain === pieces[kept]!.plain &&
        shown[kept]!.piece.text === pieces[kept]!.text
      )
        kept++;
    shownFor = mode;
    const contents = pieces
      .slice(kept)
      .map((piece) =>
        piece.plain ? piece.text : pieceHtml(piece.text, withCites),
      );
    // A changed text may still draw the same (a trailing line break): its elements stay.
    while (
      kept < shown.length &&
      kept < pieces.length &&
      shown[kept]!.piece.plain === pieces[kept]!.plain &&
      shown[kept]!.content === contents[0]
    ) {
      shown[kept]!.piece = pieces[kept]!;
      contents.shift();
      kept++;
    }
    for (const { nodes } of shown.slice(kept))
      for (const node of nodes) node.remove();
    shown = shown.slice(0, kept);
    pieces.slice(kept).forEach((piece, index) => {
      const content = contents[index]!;
      let nodes: ChildNode[];
      if (piece.plain) {
        const block = document.createElement("div");
        block.className = "md-plain";
        block.textContent = content;
        nodes = [block];
      } else {
        const template = document.createElement("template");
        template.innerHTML = content;
        nodes = [...template.content.childNodes];
      }
      element.append(...nodes);
      shown.push({ piece, content, nodes });
    });
    nextAt = performance.now() + (performance.now() - started) * RENDER_SPACING;
  }

  createRenderEffect(() => {
    const text = props.text;
    const streaming = Boolean(props.streaming);
    const withCites = cites();
    mathReady();
    clearTimeout(timer);
    const wait = nextAt - performance.now();
    if (!streaming || wait <= 0) draw(text, streaming, withCites);
    else
      timer = setTimeout(() => {
        timer = undefined;
        draw(text, streaming, withCites);
      }, wait);
  });
  return element;
}
