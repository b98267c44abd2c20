// A kept run far out of sight is emptied to its measured height and drawn again, in slices,
// as the reader comes near. A 2 MB reply drawn whole needs gigabytes in the webview (its
// formulas' elements, style and layout), and the memory grows with what was drawn, not with
// what is near the view.

/** What a view does for its runs' pieces. */
export type RunPieces = {
  /** Drops the elements recorded for the run's pieces: the run is being emptied. */
  release(run: HTMLElement): void;
  /** The run's pieces, as the first index and the one after the last. */
  span(run: HTMLElement): readonly [number, number];
  /** Builds piece `index`'s elements again from its HTML, and records them. */
  build(index: number): ChildNode[];
  /**
   * Whether the view is still drawing the newest pieces its reader waits for: runs are drawn
   * again between its slices, not beside them.
   */
  busy?(): boolean;
  /** Whether the reader follows the view's end: what lies below a run drawn stays in place. */
  followsEnd?(): boolean;
};

export type FarRuns = {
  /** A kept run: from now on it may be emptied while far out of sight. */
  watch(run: HTMLElement): void;
  /** A run whose pieces change: drawn whole again if it was emptied. */
  unwatch(run: HTMLElement): void;
  /**
   * A run whose pieces were never drawn, kept empty at a `height` guessed for it: drawn as an
   * emptied run is, once the reader comes near. False when the view cannot watch runs.
   */
  skipped(run: HTMLElement, height: number): boolean;
  /** A run taken off the page. */
  forget(run: HTMLElement): void;
  /**
   * Whether the run is emptied: its pieces may then change without elements, and are drawn
   * as they are when the reader comes near. One being drawn again starts again.
   */
  asleep(run: HTMLElement): boolean;
  dispose(): void;
};

// An emptied run, and one being drawn again, carry these (markdown.css). Its height is set by
// this code alone, in pixels it measured.
export const EMPTY = "data-empty";
export const DRAWING = "data-drawing";
// The value a run being drawn from its end carries, while its pieces lie at its box's end.
const FROM_END = "end";
// A run is emptied once no part of it lies within this many heights of the view (in percent,
// above and below), and drawn again once a part comes within the nearer margin: between
// them, scrolling back and forth neither empties nor draws.
const FAR_MARGIN = "600% 0px";
const NEAR_MARGIN = "300% 0px";

type Watched = {
  state: "drawn" | "empty" | "drawing";
  /** The height it held when emptied. */
  height: number;
  /** Its height when it was last seen far out of sight, or -1 while near. */
  farHeight: number;
  /**
   * The next piece to draw again; drawn from the end, the first one drawn, the pieces
   * before it being left.
   */
  next: number;
  /** Drawn again from its last piece backwards. */
  fromEnd: boolean;
  /** The most pieces put in at once so far in this drawing. */
  batch: number;
  /** The pieces drawn so far in this drawing, and what they cost, layout included. */
  drawnPieces: number;
  drawnMs: number;
  /** Within the nearer margin of the view. */
  near: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
};

export function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return null;
}

function touchedBySelection(run: HTMLElement): boolean {
  const selection = document.getSelection();
  if (!selection) return false;
  for (let i = 0; i < selection.rangeCount; i++)
    if (selection.getRangeAt(i).intersectsNode(run)) return true;
  return false;
}

const everyKeeper: Set<{
  drawAll(touched: boolean): void;
  recheck(): void;
}> = new Set();

/**
 * Draws every emptied run of every view at once: what reads the reply's elements (printing,
 * copying a selection) gets all of them.
 */
export function drawEveryRun(): void {
  for (const keeper of everyKeeper) keeper.drawAll(false);
}

/** Empties again the runs of every view that are far out of sight and read by nothing. */
function letFarRunsGo(): void {
  for (const keeper of everyKeeper) keeper.recheck();
}

/**
 * Prints the page with every run drawn, and lets the far ones go again once it is printed:
 * this webview prints inside `print()`, and where a driver controls the page it prints
 * nothing and fires no print events.
 */
export function printEveryRun(print: () => void = () => window.print()): void {
  drawEveryRun();
  try {
    print();
  } finally {
    letFarRunsGo();
  }
}

let selectionTimer: ReturnType<typeof setTimeout> | undefined;
if (typeof document !== "undefined") {
  // A selection keeps what it touches drawn, and a copy gets the runs it spans whole.
  document.addEventListener("selectionchange", () => {
    clearTimeout(selectionTimer);
    selectionTimer = setTimeout(letFarRunsGo, 100);
  });
  document.addEventListener(
    "copy",
    () => {
      for (const keeper of everyKeeper) keeper.drawAll(true);
    },
    true,
  );
}
if (typeof window !== "undefined") {
  window.addEventListener("beforeprint", drawEveryRun);
  window.addEventListener("afterprint", () => setTimeout(letFarRunsGo));
}

/**
 * Watches a view's kept runs. Out of sight, a kept run is emptied to a box of the height it
 * had; near, it is drawn again in slices of `sliceMs`, spaced by `spacing` times their length,
 * before it comes into view. A selection that touches a run keeps it drawn.
 */
export function makeFarRuns(
  view: HTMLElement,
  pieces: RunPieces,
  sliceMs: number,
  spacing: number,
): FarRuns {
  const watched = new Map<HTMLElement, Watched>();
  let far: IntersectionObserver | undefined;
  let near: IntersectionObserver | undefined;
  let root: HTMLElement | null = null;

  function observe(): boolean {
    if (far) return true;
    if (typeof IntersectionObserver === "undefined" || !view.isConnected)
      return false;
    root = scrollerOf(view);
    far = new IntersectionObserver(onFar, { root, rootMargin: FAR_MARGIN });
    near = new IntersectionObserver(onNear, { root, rootMargin: NEAR_MARGIN });
    return true;
  }

  function onFar(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      const run = entry.target as HTMLElement;
      const seen = watched.get(run);
      if (!seen) continue;
      seen.farHeight = entry.isIntersecting
        ? -1
        : entry.boundingClientRect.height;
      if (seen.farHeight >= 0) empty(run, seen, seen.farHeight);
    }
  }

  function onNear(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      const run = entry.target as HTMLElement;
      const seen = watched.get(run);
      if (!seen) continue;
      seen.near = entry.isIntersecting;
      if (seen.near && seen.state === "empty") drawAgain(run, seen);
    }
  }

  function empty(run: HTMLElement, seen: Watched, height: number): void {
    if (seen.state === "empty" || touchedBySelection(run)) return;
    if (seen.state === "drawn") {
      // Not laid out (a view off the page): its height is not known.
      if (height <= 0) return;
      seen.height = height;
      run.style.height = `${height}px`;
    }
    sleep(run, seen);
  }

  function sleep(run: HTMLElement, seen: Watched): void {
    clearTimeout(seen.timer);
    seen.state = "empty";
    run.removeAttribute(DRAWING);
    run.setAttribute(EMPTY, "");
    pieces.release(run);
    run.replaceChildren();
  }

  /**
   * Whether the run lies above the view (most of it above the view's top): the reader comes
   * to it from below, and arrives at its end.
   */
  function aboveView(run: HTMLElement): boolean {
    const box = run.getBoundingClientRect();
    const top = root ? root.getBoundingClientRect().top : 0;
    return box.top + box.height / 2 < top;
  }

  function startDrawing(run: HTMLElement, seen: Watched): void {
    const [start, end] = pieces.span(run);
    seen.fromEnd = aboveView(run);
    seen.next = seen.fromEnd ? end : start;
    seen.batch = 0;
    seen.drawnPieces = 0;
    seen.drawnMs = 0;
    run.removeAttribute(EMPTY);
    // Laid out slice by slice, inside the height it held; drawn from its end, the pieces lie
    // at the box's end, where the reader coming up arrives (markdown.css).
    run.setAttribute(DRAWING, seen.fromEnd ? FROM_END : "");
  }

  function drawAgain(run: HTMLElement, seen: Watched): void {
    // Left empty, out of the way of what the view draws first, while it still lies near.
    if (pieces.busy?.()) {
      clearTimeout(seen.timer);
      seen.timer = setTimeout(() => {
        if (seen.state === "empty" && (seen.near || touchedBySelection(run)))
          drawAgain(run, seen);
      }, sliceMs);
      return;
    }
    seen.state = "drawing";
    startDrawing(run, seen);
    slice(run, seen);
  }

  function drawnWhole(run: HTMLElement, seen: Watched): boolean {
    const [start, end] = pieces.span(run);
    return seen.fromEnd ? seen.next <= start : seen.next >= end;
  }

  /** Puts in up to `count` more pieces at once; how many. */
  function drawPieces(run: HTMLElement, seen: Watched, count: number): number {
    const [start, end] = pieces.span(run);
    const built: ChildNode[][] = [];
    if (seen.fromEnd) {
      while (built.length < count && seen.next > start)
        built.push(pieces.build(--seen.next));
      run.prepend(...built.reverse().flat());
    } else {
      while (built.length < count && seen.next < end)
        built.push(pieces.build(seen.next++));
      run.append(...built.flat());
    }
    return built.length;
  }

  function slice(run: HTMLElement, seen: Watched): void {
    if (pieces.busy?.()) {
      seen.timer = setTimeout(() => slice(run, seen), sliceMs);
      return;
    }
    const started = performance.now();
    while (!drawnWhole(run, seen)) {
      // A batch is put in at once and laid out now, so that the slice's length counts the
      // layout too. Laid out after each piece, a run drawn from its end took twice as long:
      // every prepend lays out again all the blocks after it. A batch fills what is left of
      // the slice at what a piece has cost so far, and is at most twice the largest yet, as
      // this webview's clock counts whole milliseconds.
      const pieceMs = seen.drawnMs / Math.max(1, seen.drawnPieces);
      const left = sliceMs - (performance.now() - started);
      const fits = pieceMs > 0 ? Math.floor(left / pieceMs) : Infinity;
      const count = Math.max(1, Math.min(fits, 2 * seen.batch));
      const batchStarted = performance.now();
      const drawn = drawPieces(run, seen, count);
      void run.offsetHeight;
      const now = performance.now();
      seen.batch = Math.max(seen.batch, drawn);
      seen.drawnPieces += drawn;
      seen.drawnMs += now - batchStarted;
      if (now - started + seen.drawnMs / seen.drawnPieces > sliceMs) break;
    }
    if (!drawnWhole(run, seen)) {
      const wait = (performance.now() - started) * spacing;
      seen.timer = setTimeout(() => slice(run, seen), wait);
    } else finish(run, seen);
  }

  /** Draws the rest at once. */
  function drawNow(run: HTMLElement, seen: Watched): void {
    clearTimeout(seen.timer);
    if (seen.state === "empty") startDrawing(run, seen);
    drawPieces(run, seen, Infinity);
    finish(run, seen);
  }

  function finish(run: HTMLElement, seen: Watched): void {
    seen.state = "drawn";
    // Laid out as a drawn run from now on: its end is no longer pushed to the box's end.
    run.setAttribute(DRAWING, "");
    run.style.removeProperty("height");
    if (run.getAttribute("style") === "") run.removeAttribute("style");
    // Drawn at another width (the window resized) or in another mode, it may differ. Unless
    // the view's top lies in what was drawn inside the box it held (the reader reads the run
    // itself), what lies below it stays where it was: the reader was looking at that, or at
    // the box's empty or cut end, which is now the run's own end. Drawn from its end and
    // shorter, it lay at the box's end, and moves with what lies below; taller, it lay from
    // the box's top (markdown.css).
    const box = run.getBoundingClientRect();
    const moved = box.height - seen.height;
    const top = root ? root.getBoundingClientRect().top : 0;
    const stays =
      seen.fromEnd && moved < 0 ? 0 : Math.min(box.height, seen.height);
    const scroller = root ?? document.scrollingElement;
    // The reader following the end keeps it where it is, at the bottom of the view.
    if (scroller && pieces.followsEnd?.())
      scroller.scrollTop = scroller.scrollHeight;
    else if (scroller && moved !== 0 && top >= box.top + stays)
      scroller.scrollTop += moved;
    // A frame later, once its paragraphs' sizes are remembered, they may skip layout again.
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (seen.state === "drawn") run.removeAttribute(DRAWING);
      }),
    );
  }

  const keeper = {
    drawAll(touched: boolean) {
      for (const [run, seen] of watched)
        if (seen.state !== "drawn" && (!touched || touchedBySelection(run)))
          drawNow(run, seen);
    },
    recheck() {
      for (const [run, seen] of watched) {
        if (seen.state === "empty" && touchedBySelection(run))
          drawAgain(run, seen);
        else if (seen.state === "drawn" && seen.farHeight > 0)
          empty(run, seen, run.getBoundingClientRect().height);
      }
    },
  };
  everyKeeper.add(keeper);

  function track(
    run: HTMLElement,
    state: Watched["state"],
    height: number,
  ): void {
    watched.set(run, {
      state,
      height,
      farHeight: -1,
      next: 0,
      fromEnd: false,
      batch: 0,
      drawnPieces: 0,
      drawnMs: 0,
      near: false,
      timer: undefined,
    });
    far!.observe(run);
    near!.observe(run);
  }

  return {
    watch(run) {
      if (watched.has(run) || !observe()) return;
      track(run, "drawn", 0);
    },
    skipped(run, height) {
      if (watched.has(run) || !observe()) return false;
      run.style.height = `${height}px`;
      run.setAttribute(EMPTY, "");
      track(run, "empty", height);
      return true;
    },
    unwatch(run) {
      const seen = watched.get(run);
      if (seen && seen.state !== "drawn") drawNow(run, seen);
      this.forget(run);
    },
    forget(run) {
      const seen = watched.get(run);
      if (!seen) return;
      clearTimeout(seen.timer);
      watched.delete(run);
      far?.unobserve(run);
      near?.unobserve(run);
    },
    asleep(run) {
      const seen = watched.get(run);
      if (seen?.state === "drawing") {
        sleep(run, seen);
        // Still near: drawn again from the start once its pieces have changed.
        seen.timer = setTimeout(() => drawAgain(run, seen));
      }
      return seen?.state === "empty";
    },
    dispose() {
      for (const seen of watched.values()) clearTimeout(seen.timer);
      watched.clear();
      far?.disconnect();
      near?.disconnect();
      everyKeeper.delete(keeper);
    },
  };
}
