import {
  createEffect,
  createMemo,
  createSignal,
  on,
  onCleanup,
} from "solid-js";

/** Rows [from, to) are drawn; `above` and `below` are the room the rows left out take. */
export interface RowSpan {
  from: number;
  to: number;
  above: number;
  below: number;
}

/**
 * The rows that meet the band [top, bottom), in pixels from the list's top, given each row's
 * pitch (its height and the gap after it). A band past the end still draws the last row, so
 * a list that shrank under the view is never drawn empty.
 */
export function spanInView(
  pitches: readonly number[],
  top: number,
  bottom: number,
): RowSpan {
  const count = pitches.length;
  let from = 0;
  let offset = 0;
  while (from < count && offset + pitches[from]! <= top) {
    offset += pitches[from]!;
    from += 1;
  }
  if (from === count && count > 0) {
    from -= 1;
    offset -= pitches[from]!;
  }
  const above = offset;
  let to = from;
  while (to < count && (to === from || offset < bottom)) {
    offset += pitches[to]!;
    to += 1;
  }
  let below = 0;
  for (let i = to; i < count; i++) below += pitches[i]!;
  return { from, to, above, below };
}

/** The span grown to take in row `index` and every row between. */
export function spanWith(
  span: RowSpan,
  pitches: readonly number[],
  index: number,
): RowSpan {
  let { from, to, above, below } = span;
  while (index < from) {
    from -= 1;
    above -= pitches[from]!;
  }
  while (index >= to) {
    below -= pitches[to]!;
    to += 1;
  }
  return { from, to, above: Math.max(0, above), below: Math.max(0, below) };
}

export interface RowWindowOptions<T> {
  items: () => readonly T[];
  key: (item: T) => string;
  /** Lists this short are drawn whole. */
  whole: number;
  /** How far beyond the view, each way, rows are drawn. */
  aroundPx: number;
  /** Rows drawn before the first measure: more than a tall window shows. */
  firstRows: number;
  /** A row's pitch until one has been measured. */
  guessPx: number;
  /** The key of a row that must stay drawn wherever it lies (one being edited). */
  keep?: () => string | undefined;
}

export interface RowWindow<T> {
  /** The rows to draw, in the list's order. */
  rows: () => readonly T[];
  /** The list's padding for the rows left out, so its height and the scroll stay true. */
  padding: () => Record<string, string> | undefined;
  /** Refs for the scrolling box and for the element whose children are the rows. */
  scroller: (element: HTMLElement) => void;
  list: (element: HTMLElement) => void;
}

/**
 * Draws only the rows of a long list around what is in sight. Rows may differ in height:
 * each is measured once drawn, and the rows not yet drawn count as the mean of those that
 * were. When the drawn rows change, the first row in sight keeps its place on screen, so a
 * guess that was wrong never moves what the reader looks at. A row holding the focus stays
 * drawn.
 */
export function createRowWindow<T>(options: RowWindowOptions<T>): RowWindow<T> {
  const [span, setSpan] = createSignal<RowSpan | null>(null);
  const pitches = new Map<string, number>();
  let scroller: HTMLElement | undefined;
  let list: HTMLElement | undefined;
  let frame = 0;
  let width = 0;

  const windowed = () => options.items().length > options.whole;
  const guess = () => {
    if (pitches.size === 0) return options.guessPx;
    let sum = 0;
    for (const pitch of pitches.values()) sum += pitch;
    return sum / pitches.size;
  };
  const drawnFrom = () => span()?.from ?? 0;

  const record = (items: readonly T[]) => {
    const gap = parseFloat(getComputedStyle(list!).rowGap) || 0;
    const rows = list!.children;
    const from = drawnFrom();
    for (let i = 0; i < rows.length && from + i < items.length; i++) {
      const height = rows[i]!.getBoundingClientRect().height;
      if (height > 0) pitches.set(options.key(items[from + i]!), height + gap);
    }
  };

  // The drawn row that holds the focus, or else the one to keep, as an index into the items.
  const keptIndex = (items: readonly T[]) => {
    const focused = document.activeElement;
    if (focused && list!.contains(focused)) {
      const rows = [...list!.children];
      const at = rows.findIndex((row) => row.contains(focused));
      if (at >= 0) return drawnFrom() + at;
    }
    const key = options.keep?.();
    return key === undefined
      ? -1
      : items.findIndex((item) => options.key(item) === key);
  };

  // The first drawn row whose bottom is in sight, and where its top is on screen.
  const anchorOf = () => {
    const top = scroller!.getBoundingClientRect().top;
    const rows = list!.children;
    for (let i = 0; i < rows.length; i++) {
      const box = rows[i]!.getBoundingClientRect();
      if (box.bottom > top) return { index: drawnFrom() + i, top: box.top };
    }
    return undefined;
  };

  const measure = () => {
    frame = 0;
    if (!scroller || !list) return;
    const items = options.items();
    if (!windowed()) {
      if (span() !== null) setSpan(null);
      return;
    }
    // Hidden, it has nothing in sight to measure against.
    if (scroller.clientHeight === 0) return;
    // Drawing rows changes what is measured, so a few passes settle it within this frame.
    for (let pass = 0; pass < 3; pass++) {
      record(items);
      const estimate = guess();
      const all = items.map(
        (item) => pitches.get(options.key(item)) ?? estimate,
      );
      const box = scroller.getBoundingClientRect();
      const listTop =
        list.getBoundingClientRect().top - box.top + scroller.scrollTop;
      const viewTop = scroller.scrollTop - listTop;
      let next = spanInView(
        all,
        viewTop - options.aroundPx,
        viewTop + scroller.clientHeight + options.aroundPx,
      );
      const kept = keptIndex(items);
      if (kept >= 0) next = spanWith(next, all, kept);
      const last = span();
      if (
        last !== null &&
        last.from === next.from &&
        last.to === next.to &&
        Math.abs(last.above - next.above) < 1 &&
        Math.abs(last.below - next.below) < 1
      )
        return;
      const anchor = anchorOf();
      setSpan(next);
      if (anchor && anchor.index >= next.from && anchor.index < next.to) {
        const row = list.children[anchor.index - next.from];
        if (row) {
          const moved = row.getBoundingClientRect().top - anchor.top;
          if (Math.abs(moved) >= 1) scroller.scrollTop += moved;
        }
      }
    }
  };
  const measureSoon = () => {
    if (!frame) frame = requestAnimationFrame(measure);
  };

  createEffect(on(options.items, measureSoon));
  let observer: ResizeObserver | undefined;
  const watch = (element: HTMLElement) => {
    if (typeof ResizeObserver === "undefined") return;
    observer ??= new ResizeObserver(() => {
      // Rows may wrap anew at another width, so what was measured no longer holds.
      if (scroller && scroller.clientWidth !== width) {
        width = scroller.clientWidth;
        pitches.clear();
      }
      measureSoon();
    });
    observer.observe(element);
  };
  onCleanup(() => {
    if (frame) cancelAnimationFrame(frame);
    scroller?.removeEventListener("scroll", measureSoon);
    observer?.disconnect();
  });

  const rows = createMemo(() => {
    const items = options.items();
    if (!windowed()) return items;
    const drawn = span();
    const from = Math.min(drawn?.from ?? 0, items.length);
    const to = Math.min(drawn?.to ?? options.firstRows, items.length);
    return items.slice(from, to);
  });

  return {
    rows,
    padding: () => {
      if (!windowed()) return undefined;
      const drawn = span();
      const below =
        drawn?.below ??
        Math.max(0, options.items().length - options.firstRows) *
          options.guessPx;
      return {
        "padding-top": `${drawn?.above ?? 0}px`,
        "padding-bottom": `${below}px`,
      };
    },
    scroller: (element) => {
      scroller = element;
      width = element.clientWidth;
      element.addEventListener("scroll", measureSoon, { passive: true });
      watch(element);
      measureSoon();
    },
    list: (element) => {
      list = element;
      watch(element);
    },
  };
}
