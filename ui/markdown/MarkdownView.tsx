import {
  createContext,
  createRenderEffect,
  onCleanup,
  useContext,
  type JSX,
} from "solid-js";
import { makeBlockSplitter, type Blocks } from "./blocks";
import { makeFarRuns, scrollerOf } from "./farRuns";
import { mathReady } from "./math";
import {
  linkDefinitions,
  renderMarkdown,
  type LinkDefinitions,
} from "./render";

/**
 * Whether page references become buttons. A view that handles their clicks
 * (the session screen, for a session tied to a document) provides it.
 */
export const CiteContext = createContext<() => boolean>(() => false);

/**
 * Whether the reader follows the end of what the view shows (the thread of a reply arriving).
 * The session screen provides it.
 */
export const FollowContext = createContext<() => boolean>(() => false);

export type MarkdownViewProps = {
  text: string;
  class?: string;
  /** The text is still growing at its end (a reply arriving). */
  streaming?: boolean;
};

// While streaming, a last piece longer than this shows as plain text in pieces of this size:
// re-rendering it as Markdown on every frame would cost the square of its length.
const PLAIN_TAIL_CHARS = 8000;
// The next render (or slice) waits this many times as long as the last one took, so input and
// frames get their turn between renders however long the reply grows. A longer wait leaves more
// pieces undrawn when the stream ends, and the finished reply takes longer to show.
const RENDER_SPACING = 0.25;
// While streaming, one render stops after this long and leaves the pieces still to draw to the
// next (many pieces at once: a text that arrives in one go, or the TeX renderer arriving), and
// so does the render that finishes a stream the renders could not keep up with.
const SLICE_MS = 12;
// A view that has not streamed draws in slices too once its text is this long: a long stored
// reply would otherwise draw every piece in one frame. A shorter text draws at once.
const SLICED_CHARS = 16_000;
// A streaming view lets the webview skip laying out the paragraphs and formulas out of sight
// (markdown.css): each frame of a long reply would otherwise lay out every formula drawn so
// far. Only there: the webview anchors no scroll, and a paragraph first laid out above the
// view pushes what the reader is looking at down. A streaming view's paragraphs above the
// view were all laid out as they were drawn at its end; a stored view's never were. It keeps
// the class once the stream is over: taking it away would lay out the whole reply at once. So
// does a stored view that took a stream's elements, which keep the sizes they were laid out at:
// what it draws itself comes after them, below.
const LONG_CLASS = "md-long";
// How long the pieces of a view that streamed wait for the stored reply's view to take them.
const LEFT_MS = 5000;
// Pieces lie in runs of at least this many (markdown.css): every element moved in costs the
// webview a walk of its parent's children, for style and for layout, and each frame a check
// of every part it may skip out of sight. A reply of thousands of pieces side by side made
// each draw cost what was drawn before it. Runs are elements of their own name and the kept
// ones carry an attribute: every class and style in a message stays the formulas' own. A
// reply of a few hundred pieces (a long model reply) stays in one run: more runs only slowed it.
const RUN_PIECES = 256;
const RUN_TAG = "md-run";
const KEPT = "data-kept";
// A view whose reader follows its end and that has fallen behind by more than this many of the
// view's heights draws the newest view's height of pieces first: the reader sees the stream's
// head, and at the last byte the reply's end, within a few slices instead of after all of them.
// The pieces left between lie in runs of their own that are drawn as an emptied run is, from
// their end, once the view has caught up and while the reader is near them.
const SKIP_SCREENS = 2;
// Nor a backlog shorter than this: each skip adds runs that the same text drawn at once would
// not have, and a short backlog is drawn within a few slices anyway.
const SKIP_MIN_CHARS = 8000;
// Until a run has been laid out, the height a character of Markdown with formulas takes.
const GUESSED_PX_PER_CHAR = 0.8;
// How far past a run's size its end may be sought, for a piece that may start the next run.
const START_SEARCH = 16;
// A piece that surely starts with a paragraph, a list, a quote or code (no top margin): a run
// of left pieces can start there without its HTML. Not a setext heading.
const STARTS_PLAIN = /^(?:[-*+] |\d{1,9}[.)] |> |`{3}|~{3}|[\p{L}\p{N}*_(])/u;
const SETEXT = /^ {0,3}(?:=+|-+)[ \t]*$/m;

const startsPlain = (text: string) =>
  STARTS_PLAIN.test(text) && !SETEXT.test(text);

/** A finished piece, with the link definitions it makes and whether it may use any. */
type Sealed = { text: string; links: LinkDefinitions; refers: boolean };

type Piece = {
  plain: boolean;
  text: string;
  /** The definitions it is rendered with, as JSON ("" when it uses none). */
  links: string;
};

/** A piece's HTML, kept while the same pieces come back (the stored reply after its stream). */
const cache = new Map<string, string>();
let cachedChars = 0;
const CACHE_CHARS = 4_000_000;

function pieceHtml(piece: Piece, cites: boolean, keep: boolean): string {
  const key = `${cites ? "c" : "-"}${mathReady() ? "m" : "-"}${piece.links}\u0000${piece.text}`;
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  const links =
    piece.links === ""
      ? undefined
      : (JSON.parse(piece.links) as LinkDefinitions);
  const html = renderMarkdown(piece.text, { cites, links });
  // A piece still growing never comes back: kept, it would only push out finished ones.
  if (!keep) return html;
  cache.set(key, html);
  cachedChars += key.length + html.length;
  for (const [old, value] of cache) {
    if (cachedChars <= CACHE_CHARS) break;
    cache.delete(old);
    cachedChars -= old.length + value.length;
  }
  return html;
}

const sealPiece = (text: string): Sealed => ({
  text,
  links: linkDefinitions(text),
  refers: text.includes("["),
});

/** The pieces to draw: the finished ones, the open tail's, and the first that may be new. */
type Drawn = {
  sealed: readonly Piece[];
  tail: readonly Piece[];
  changedFrom: number;
};

/**
 * A text's pieces as they are drawn, kept from call to call: each finished piece is looked at
 * once (and again only when the definitions change), so a growing reply costs what is new.
 */
function makePieces(): (blocks: Blocks<Sealed>, streaming: boolean) => Drawn {
  let from: readonly Sealed[] | null = null;
  const pieces: Piece[] = [];
  // The definitions of the finished pieces, the first of a label winning, and as JSON.
  let links: LinkDefinitions = {};
  let json = "";
  // The definitions the finished pieces were given.
  let given = "";
  return (blocks, streaming) => {
    if (blocks.sealed !== from || blocks.sealed.length < pieces.length) {
      from = blocks.sealed;
      pieces.length = 0;
      links = {};
      json = "";
    }
    const known = pieces.length;
    let grew = false;
    for (let i = known; i < blocks.sealed.length; i++)
      for (const [label, target] of Object.entries(blocks.sealed[i]!.links))
        if (!(label in links)) {
          links[label] = target;
          grew = true;
        }
    if (grew) json = JSON.stringify(links);
    // While streaming, the last piece's definitions serve only itself: one still being typed
    // would re-render every piece that refers to links on each frame.
    let all = json;
    if (!streaming) {
      const mine = Object.entries(sealPiece(blocks.last).links);
      if (mine.some(([label]) => !(label in links))) {
        const whole: LinkDefinitions = { ...links };
        for (const [label, target] of mine)
          if (!(label in whole)) whole[label] = target;
        all = JSON.stringify(whole);
      }
    }
    const changedFrom = all === given ? known : 0;
    given = all;
    for (let i = changedFrom; i < blocks.sealed.length; i++) {
      const piece = blocks.sealed[i]!;
      pieces[i] = {
        plain: false,
        text: piece.text,
        links: piece.refers ? all : "",
      };
    }
    const tail = blocks.last;
    if (!streaming || tail.length <= PLAIN_TAIL_CHARS)
      return {
        sealed: pieces,
        tail: [
          { plain: false, text: tail, links: tail.includes("[") ? all : "" },
        ],
        changedFrom,
      };
    const plain: Piece[] = [];
    for (let at = 0; at < tail.length; at += PLAIN_TAIL_CHARS)
      plain.push({
        plain: true,
        text: tail.slice(at, at + PLAIN_TAIL_CHARS),
        links: "",
      });
    return { sealed: pieces, tail: plain, changedFrom };
  };
}

const samePiece = (a: Piece, b: Piece) =>
  a.plain === b.plain && a.text === b.text && a.links === b.links;

/** A piece on screen: the mode it was drawn in, and the HTML (or plain text) drawn for it. */
type Shown = {
  piece: Piece;
  mode: string;
  /** Null for a piece left undrawn while the view caught up: rendered when it is drawn. */
  content: string | null;
  nodes: ChildNode[];
};

/**
 * The elements a view that streamed had drawn, by what they show, once the view is gone: the
 * stored reply's view that takes its place moves them in instead of drawing and laying out
 * the same pieces again. Only the last such view's are kept, for a short while.
 */
const leftBehind = new Map<string, ChildNode[][]>();
let leftBehindTimer: ReturnType<typeof setTimeout> | undefined;

const leftKey = (mode: string, plain: boolean, content: string) =>
  `${mode}${plain ? "p" : "h"}\u0000${content}`;

function leave(pieces: readonly Shown[]): void {
  clearTimeout(leftBehindTimer);
  leftBehind.clear();
  for (const { piece, mode, content, nodes } of pieces) {
    // An emptied run's pieces: the view that takes them draws them itself.
    if (nodes.length === 0 || content === null) continue;
    const key = leftKey(mode, piece.plain, content);
    const same = leftBehind.get(key);
    if (same) same.push(nodes);
    else leftBehind.set(key, [nodes]);
  }
  leftBehindTimer = setTimeout(() => leftBehind.clear(), LEFT_MS);
}

/** A view that has streamed, while it is still on screen. */
type Streamed = { text: () => string; give: () => void };

/**
 * A stream's view that is still there when a fresh view of its text draws its first slice:
 * it gives its elements up at once, and draws its own again if it stays.
 */
const streamedViews = new Set<Streamed>();

function takeLeft(key: string): ChildNode[] | undefined {
  const same = leftBehind.get(key);
  const nodes = same?.shift();
  if (same?.length === 0) leftBehind.delete(key);
  return nodes;
}

function nodesOf(plain: boolean, content: string): ChildNode[] {
  if (plain) {
    const block = document.createElement("div");
    block.className = "md-plain";
    block.textContent = content;
    return [block];
  }
  const template = document.createElement("template");
  template.innerHTML = content;
  return [...template.content.childNodes];
}

// The blocks markdown.css gives no top margin. Read from the markup, not the style: a view
// draws its first pieces before it is on the page.
const NO_TOP_MARGIN = new Set(["p", "ul", "ol", "blockquote", "pre", "table"]);

/**
 * Whether a run may start with these nodes: their first element has no top margin. A run
 * holds its blocks' margins, so the margin above such a piece shows whole, as it did collapsed.
 */
function mayStartRun(nodes: readonly ChildNode[]): boolean {
  const first = nodes.find((node) => node instanceof Element);
  return (
    first !== undefined &&
    (NO_TOP_MARGIN.has(first.localName) || first.classList.contains("md-plain"))
  );
}

/**
 * Renders a finished text's pieces ahead into the cache its view draws from, so that drawing
 * it later costs only the elements: for views about to be drawn (a long conversation's earlier
 * run), while nothing else waits.
 */
export function prepareMarkdown(text: string, cites: boolean): void {
  const drawn = makePieces()(makeBlockSplitter(sealPiece)(text), false);
  for (const piece of [...drawn.sealed, ...drawn.tail])
    if (!piece.plain) pieceHtml(piece, cites, true);
}

/**
 * Rendered Markdown, piece by piece: a piece whose text is unchanged keeps its elements, so a
 * growing reply re-renders only its end.
 */
export function MarkdownView(props: MarkdownViewProps): JSX.Element {
  const cites = useContext(CiteContext);
  const follows = useContext(FollowContext);
  const element = (
    <div class={props.class ? `md ${props.class}` : "md"} />
  ) as HTMLDivElement;
  const split = makeBlockSplitter(sealPiece);
  const piecesOf = makePieces();
  // How many of the first pieces on screen are known to be drawn as they are now.
  let clean = 0;
  // What is on screen, piece by piece.
  const shown: Shown[] = [];
  // The runs the pieces lie in, in order, and the first piece of each.
  const runs: HTMLElement[] = [];
  const starts: number[] = [];
  let shownFor = "";
  let timer: ReturnType<typeof setTimeout> | undefined;
  let nextAt = 0;
  // A run laid out once is kept: out of sight it is neither laid out nor painted, at the size
  // the webview remembers it had. Not the last, which still grows, nor one with a table, which
  // may show past the bubble's edge where a kept run would clip it.
  const sizes =
    typeof ResizeObserver === "undefined"
      ? undefined
      : new ResizeObserver((entries) => {
          const laid = entries.map(({ target }) => target as HTMLElement);
          // A frame later: by then the size it was laid out at is remembered.
          requestAnimationFrame(() => {
            for (const run of laid) {
              const at = runs.indexOf(run);
              if (at < 0 || at === runs.length - 1) continue;
              if (run.querySelector("table")) continue;
              run.setAttribute(KEPT, "");
              sizes?.unobserve(run);
              far.watch(run);
            }
          });
        });
  // A kept run far out of sight is emptied and drawn again from its pieces' HTML.
  const spanOf = (run: HTMLElement): [number, number] => {
    const at = runs.indexOf(run);
    return [starts[at]!, starts[at + 1] ?? shown.length];
  };
  const far = makeFarRuns(
    element,
    {
      release(run) {
        const [from, to] = spanOf(run);
        for (let index = from; index < to; index++) shown[index]!.nodes = [];
      },
      span: spanOf,
      build(index) {
        const piece = shown[index]!;
        piece.content ??= piece.piece.plain
          ? piece.piece.text
          : pieceHtml(piece.piece, lastCites, true);
        piece.nodes = nodesOf(piece.piece.plain, piece.content);
        return piece.nodes;
      },
      // Only a view that streamed: a stored reply draws its runs as it always did.
      busy: () => behind && streamed && follows(),
      followsEnd: () => streamed && follows(),
    },
    SLICE_MS,
    RENDER_SPACING,
  );
  onCleanup(() => {
    clearTimeout(timer);
    far.dispose();
    sizes?.disconnect();
    streamedViews.delete(self);
    if (streamed && !gaveAway) leave(shown);
  });

  let lastText = "";
  let lastStreaming = false;
  let lastCites = false;
  // Whether this view gave its elements to a stored view of its text, and has not grown since.
  let gaveAway = false;
  const self: Streamed = {
    text: () => lastText,
    give() {
      gaveAway = true;
      leave(shown);
      for (const run of runs) {
        sizes?.unobserve(run);
        far.forget(run);
        run.remove();
      }
      runs.length = 0;
      starts.length = 0;
      shown.length = 0;
      clean = 0;
      clearTimeout(timer);
      timer = setTimeout(() => update(lastText, lastStreaming, lastCites));
    },
  };

  function addRun(start: number): HTMLElement {
    // The run above is full now: laid out again, it may be kept.
    const above = runs.at(-1);
    if (above && !leftRuns.has(above)) unkeep(above);
    const run = document.createElement(RUN_TAG);
    element.append(run);
    runs.push(run);
    starts.push(start);
    sizes?.observe(run);
    return run;
  }

  // The runs of pieces left undrawn while the view caught up, until their pieces change.
  const leftRuns = new WeakSet<HTMLElement>();
  // Whether the last draw left pieces to draw.
  let behind = false;
  // The first piece of the run that the newest pieces drawn first start.
  let headFrom = -1;
  let scroller: HTMLElement | null = null;

  /** The height a character takes in the last run, as far as it is drawn and laid out. */
  function pxPerChar(): number {
    const run = runs.at(-1);
    if (!run || leftRuns.has(run)) return GUESSED_PX_PER_CHAR;
    let chars = 0;
    for (let index = starts.at(-1)!; index < shown.length; index++)
      if (shown[index]!.nodes.length > 0)
        chars += shown[index]!.piece.text.length;
    const height = run.getBoundingClientRect().height;
    return chars >= 500 && height > 0 ? height / chars : GUESSED_PX_PER_CHAR;
  }

  /**
   * Where the newest pieces to draw first start, when the reader follows the end and the
   * pieces from `from` to `count` are more than the view shows; else `from`.
   */
  function newestFrom(
    from: number,
    count: number,
    at: (index: number) => Piece,
  ): number {
    if (!follows() || !element.isConnected || !streamed) return from;
    scroller ??= scrollerOf(element);
    const viewPx = scroller?.clientHeight ?? 0;
    const first = at(from);
    if (
      viewPx <= 0 ||
      first.plain ||
      (runs.length > 0 && !startsPlain(first.text))
    )
      return from;
    let chars = 0;
    for (let index = from; index < count; index++)
      chars += at(index).text.length;
    const perChar = pxPerChar();
    const viewChars = viewPx / perChar;
    if (chars < Math.max(SKIP_SCREENS * viewChars, SKIP_MIN_CHARS)) return from;
    let newest = count - 1;
    for (let kept = 0; newest > from && kept < viewChars; newest--)
      kept += at(newest).text.length;
    for (
      let tried = 0;
      newest > from && tried < START_SEARCH;
      newest--, tried++
    ) {
      const piece = at(newest);
      if (!piece.plain && startsPlain(piece.text)) return newest;
    }
    return from;
  }

  /** Leaves the pieces `from` to `to` undrawn, in runs of their own that are drawn later. */
  function leaveUndrawn(
    from: number,
    to: number,
    mode: string,
    at: (index: number) => Piece,
  ): boolean {
    const bounds = [from];
    for (let start = from + RUN_PIECES; start < to; start++)
      if (start - bounds.at(-1)! >= RUN_PIECES && startsPlain(at(start).text))
        bounds.push(start);
    bounds.push(to);
    const perChar = pxPerChar();
    const above = runs.at(-1);
    const made: HTMLElement[] = [];
    for (let part = 0; part + 1 < bounds.length; part++) {
      const run = document.createElement(RUN_TAG);
      run.setAttribute(KEPT, "");
      let chars = 0;
      for (let index = bounds[part]!; index < bounds[part + 1]!; index++)
        chars += at(index).text.length;
      element.append(run);
      if (!far.skipped(run, Math.round(chars * perChar))) {
        for (const left of [run, ...made]) {
          far.forget(left);
          left.remove();
        }
        return false;
      }
      made.push(run);
    }
    // No longer the last run: laid out again, it may be kept.
    if (above && !leftRuns.has(above)) unkeep(above);
    for (let part = 0; part < made.length; part++) {
      leftRuns.add(made[part]!);
      runs.push(made[part]!);
      starts.push(bounds[part]!);
    }
    for (let index = from; index < to; index++)
      shown[index] = { piece: at(index), mode, content: null, nodes: [] };
    headFrom = to;
    return true;
  }

  /** A run whose pieces change is laid out anew before it is kept again. */
  function unkeep(run: HTMLElement): void {
    far.unwatch(run);
    leftRuns.delete(run);
    run.removeAttribute(KEPT);
    sizes?.unobserve(run);
    sizes?.observe(run);
  }

  /** The run that holds piece `index`: redrawn pieces lie near the end. */
  function runAt(index: number): number {
    let at = starts.length - 1;
    while (at > 0 && starts[at]! > index) at--;
    return at;
  }

  /** The first node drawn after piece `index` in its run, where a redrawn piece goes. */
  function nodeAfter(index: number, run: number): ChildNode | null {
    const end = Math.min(shown.length, starts[run + 1] ?? Infinity);
    for (let next = index + 1; next < end; next++)
      if (shown[next]!.nodes.length > 0) return shown[next]!.nodes[0]!;
    return null;
  }

  /** Puts a piece's nodes in place: a redrawn one where it was, a new one at the end. */
  function place(
    index: number,
    nodes: ChildNode[],
    old: Shown | undefined,
  ): void {
    if (!old) {
      // The first piece (index 0) starts the first run.
      const starting =
        runs.length === 0 ||
        index === headFrom ||
        (index - starts.at(-1)! >= RUN_PIECES && mayStartRun(nodes));
      if (index === headFrom) headFrom = -1;
      (starting ? addRun(index) : runs.at(-1)!).append(...nodes);
      return;
    }
    const at = runAt(index);
    const after = nodeAfter(index, at);
    if (after) after.before(...nodes);
    else runs[at]!.append(...nodes);
    for (const node of old.nodes) node.remove();
    unkeep(runs[at]!);
    // A run's first piece redrawn with a top margin joins the run above.
    if (at > 0 && starts[at] === index && !mayStartRun(nodes)) {
      far.unwatch(runs[at - 1]!);
      runs[at - 1]!.append(...runs[at]!.childNodes);
      sizes?.unobserve(runs[at]!);
      far.forget(runs[at]!);
      runs[at]!.remove();
      runs.splice(at, 1);
      starts.splice(at, 1);
      unkeep(runs[at - 1]!);
    }
  }

  // Whether the text has streamed here: its last renders may have left pieces to draw.
  let streamed = false;
  // Whether this view took elements that a stream's view had laid out.
  let tookLeft = false;

  /**
   * Draws the text, or (after a stream, or a long text) as much of it as one slice allows:
   * false if not all.
   */
  function draw(text: string, streaming: boolean, withCites: boolean): boolean {
    if (streaming && !streamed) streamedViews.add(self);
    // A view that goes on with the stored reply of its stream keeps what it drew for itself.
    else if (!streaming && streamed) streamedViews.delete(self);
    if (text !== "" && !streamed && !streaming && shown.length === 0)
      for (const view of streamedViews)
        if (view.text() === text) {
          view.give();
          break;
        }
    streamed ||= streaming;
    if (text !== lastText) gaveAway = false;
    lastText = text;
    lastStreaming = streaming;
    lastCites = withCites;
    const sliced = streamed || text.length > SLICED_CHARS;
    const started = performance.now();
    const mode = `${withCites}${mathReady()}`;
    const sameMode = mode === shownFor;
    shownFor = mode;
    const drawn = piecesOf(split(text), streaming);
    const count = drawn.sealed.length + drawn.tail.length;
    const at = (index: number) =>
      index < drawn.sealed.length
        ? drawn.sealed[index]!
        : drawn.tail[index - drawn.sealed.length]!;
    let rendered = 0;
    let index = sameMode ? Math.min(clean, drawn.changedFrom) : 0;
    let looked = false;
    for (; index < count; index++) {
      const piece = at(index);
      const old = shown[index];
      if (!old && !looked) {
        looked = true;
        const newest = newestFrom(index, count, at);
        if (newest > index && leaveUndrawn(index, newest, mode, at)) {
          index = newest - 1;
          continue;
        }
      }
      // A piece drawn before the mode changed is drawn again, also by a later slice.
      if (old && old.mode === mode && samePiece(old.piece, piece)) continue;
      // Plain text costs next to nothing: it never waits for the next slice.
      if (
        sliced &&
        !piece.plain &&
        rendered > 0 &&
        performance.now() - started > SLICE_MS
      )
        break;
      rendered++;
      const sealed = !streaming || index < count - 1;
      const content = piece.plain
        ? piece.text
        : pieceHtml(piece, withCites, sealed);
      // A changed text may still draw the same (a trailing line break): its elements stay.
      if (old && old.piece.plain === piece.plain && old.content === content) {
        old.piece = piece;
        old.mode = mode;
        continue;
      }
      // An emptied run's piece gets its elements when the run is drawn again.
      if (old && far.asleep(runs[runAt(index)]!)) {
        shown[index] = { piece, mode, content, nodes: [] };
        continue;
      }
      // A streamed view's elements for the same piece are laid out already.
      const left = old
        ? undefined
        : takeLeft(leftKey(mode, piece.plain, content));
      tookLeft ||= left !== undefined;
      const nodes = left ?? nodesOf(piece.plain, content);
      place(index, nodes, old);
      shown[index] = { piece, mode, content, nodes };
    }
    // Set before the webview lays out what this draw moved in.
    element.classList.toggle(LONG_CLASS, streamed || tookLeft);
    const done = index === count;
    if (done) {
      const removed = shown.length > index;
      for (const { nodes } of shown.slice(index))
        for (const node of nodes) node.remove();
      shown.length = index;
      const unused = starts.findIndex((start) => start >= count);
      if (unused >= 0) {
        for (const run of runs.splice(unused)) {
          sizes?.unobserve(run);
          far.forget(run);
          run.remove();
        }
        starts.splice(unused);
      }
      if (removed && runs.length > 0) unkeep(runs.at(-1)!);
    }
    clean = index;
    behind = !done;
    nextAt = performance.now() + (performance.now() - started) * RENDER_SPACING;
    return done;
  }

  function update(text: string, streaming: boolean, withCites: boolean): void {
    clearTimeout(timer);
    timer = undefined;
    const wait = nextAt - performance.now();
    const again = () => update(text, streaming, withCites);
    if (streaming && wait > 0) timer = setTimeout(again, wait);
    else if (!draw(text, streaming, withCites))
      timer = setTimeout(again, nextAt - performance.now());
  }

  createRenderEffect(() => {
    const text = props.text;
    const streaming = Boolean(props.streaming);
    const withCites = cites();
    mathReady();
    update(text, streaming, withCites);
  });
  return element;
}
