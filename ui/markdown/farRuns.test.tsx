// @vitest-environment jsdom
import { cleanup, render } from "@solidjs/testing-library";
import { createSignal, type JSX } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { drawEveryRun, makeFarRuns, printEveryRun } from "./farRuns";
import { CiteContext, FollowContext, MarkdownView } from "./MarkdownView";

// The page here has no layout: the webview's observers are stood in for, and the test says
// where each run lies.
type Watcher = {
  margin: string;
  targets: Set<Element>;
  callback: IntersectionObserverCallback;
};
let watchers: Watcher[] = [];

class TestIntersectionObserver {
  watcher: Watcher;
  constructor(
    callback: IntersectionObserverCallback,
    options: IntersectionObserverInit,
  ) {
    this.watcher = {
      margin: options.rootMargin ?? "",
      targets: new Set(),
      callback,
    };
    watchers.push(this.watcher);
  }
  observe(target: Element) {
    this.watcher.targets.add(target);
  }
  unobserve(target: Element) {
    this.watcher.targets.delete(target);
  }
  disconnect() {
    this.watcher.targets.clear();
  }
}

// Every run observed is laid out at once.
class TestResizeObserver {
  constructor(private callback: ResizeObserverCallback) {}
  observe(target: Element) {
    setTimeout(() =>
      this.callback([{ target } as ResizeObserverEntry], this as never),
    );
  }
  unobserve() {}
  disconnect() {}
}

type Place = "near" | "between" | "far";

/** Tells the run's observers where it lies now, with the height it is laid out at. */
function lie(run: Element, place: Place, height = 1000): void {
  // The wider margin comes first in the code: "600%" against "300%".
  const [far, near] = [...watchers]
    .filter((watcher) => watcher.targets.has(run))
    .sort((a, b) => parseFloat(b.margin) - parseFloat(a.margin));
  const entry = (inside: boolean) =>
    ({
      target: run,
      isIntersecting: inside,
      boundingClientRect: { height } as DOMRectReadOnly,
    }) as IntersectionObserverEntry;
  far!.callback([entry(place !== "far")], {} as IntersectionObserver);
  near!.callback([entry(place === "near")], {} as IntersectionObserver);
}

// 520 paragraphs: three runs, of which the first two are kept; long enough to draw in slices.
const TEXT = Array.from(
  { length: 520 },
  (_, i) => `Parágrafo ${i}, veja (p. ${(i % 9) + 1}) e mais texto.`,
).join("\n\n");
// Each slice of drawing waits its turn: on a loaded machine that takes seconds, and a case
// draws its hundreds of pieces several times.
const SLICES = { timeout: 20_000 };
const CASE_MS = 120_000;

async function longView(
  ui: () => JSX.Element = () => <MarkdownView text={TEXT} />,
) {
  const { container } = render(ui);
  const view = container.firstElementChild as HTMLElement;
  await vi.waitFor(() => {
    expect(view.textContent).toContain("Parágrafo 519,");
    expect(view.querySelectorAll("md-run[data-kept]")).toHaveLength(2);
  }, SLICES);
  return { view, runs: [...view.children] as HTMLElement[] };
}

/** A long view inside a scroller, and its second run, which is kept. */
async function secondRunInScroller() {
  const scroller = document.createElement("div");
  scroller.style.overflowY = "auto";
  document.body.append(scroller);
  const { container } = render(() => <MarkdownView text={TEXT} />, {
    container: scroller,
  });
  const view = container.firstElementChild as HTMLElement;
  await vi.waitFor(
    () => expect(view.querySelectorAll("md-run[data-kept]")).toHaveLength(2),
    SLICES,
  );
  return { scroller, run: view.children[1] as HTMLElement };
}

const drawn = (run: HTMLElement) =>
  !run.hasAttribute("data-empty") && !run.hasAttribute("data-drawing");

beforeEach(() => {
  watchers = [];
  vi.stubGlobal("IntersectionObserver", TestIntersectionObserver);
  vi.stubGlobal("ResizeObserver", TestResizeObserver);
});
afterEach(cleanup);

describe("a long reply's far runs", () => {
  it.each<[string, Place[], ("empty" | "drawn")[]]>([
    ["far, then near", ["far", "near"], ["empty", "drawn"]],
    [
      "far, then back within the wider margin",
      ["far", "between"],
      ["empty", "empty"],
    ],
    [
      "near, then within the wider margin",
      ["far", "near", "between"],
      ["empty", "drawn", "drawn"],
    ],
    [
      "back and forth",
      ["far", "near", "far", "near"],
      ["empty", "drawn", "empty", "drawn"],
    ],
  ])(
    "%s: emptied to their height and drawn again as they were",
    async (_, places, states) => {
      const { view, runs } = await longView();
      const whole = view.innerHTML;
      const first = runs[0]!.innerHTML;
      const run = runs[1]!;
      for (const [step, place] of places.entries()) {
        lie(run, place, 1234.5);
        if (states[step] === "empty") {
          expect(run.childNodes).toHaveLength(0);
          expect(run.getAttribute("style")).toBe("height: 1234.5px;");
          expect(view.textContent).not.toContain("Parágrafo 300,");
        } else {
          await vi.waitFor(() => expect(drawn(run)).toBe(true), SLICES);
          expect(view.innerHTML).toBe(whole);
        }
        // The others are left as they were.
        expect(runs[0]!.innerHTML).toBe(first);
      }
    },
    CASE_MS,
  );

  it(
    "keeps a run a selection touches, lets it go once the selection has moved on, and copies a selection across an emptied run whole",
    async () => {
      const { view, runs } = await longView();
      const text = view.textContent;
      // Laid out at this height.
      vi.spyOn(runs[1]!, "getBoundingClientRect").mockReturnValue({
        top: 5000,
        height: 1000,
      } as DOMRect);
      const selection = document.getSelection()!;
      selection.selectAllChildren(runs[1]!.firstElementChild!);
      lie(runs[1]!, "far");
      expect(drawn(runs[1]!)).toBe(true);

      selection.selectAllChildren(runs[0]!.firstElementChild!);
      document.dispatchEvent(new Event("selectionchange"));
      await vi.waitFor(
        () => expect(runs[1]!.childNodes).toHaveLength(0),
        SLICES,
      );

      // From the first run into the third, over the emptied one.
      const range = document.createRange();
      range.setStart(runs[0]!.lastChild!, 0);
      range.setEnd(runs[2]!.firstChild!, 1);
      selection.removeAllRanges();
      selection.addRange(range);
      document.dispatchEvent(new Event("copy"));
      expect(view.textContent).toBe(text);
      expect(range.toString()).toContain(runs[1]!.textContent);
      selection.removeAllRanges();
    },
    CASE_MS,
  );

  it(
    "draws an emptied run in the mode the view has when it comes back, and every run for print",
    async () => {
      const [cites, setCites] = createSignal(false);
      const { view, runs } = await longView(() => (
        <CiteContext.Provider value={cites}>
          <MarkdownView text={TEXT} />
        </CiteContext.Provider>
      ));
      lie(runs[0]!, "far");
      lie(runs[1]!, "far");
      setCites(true);
      await vi.waitFor(
        () => expect(runs[2]!.querySelector("button.cite")).not.toBeNull(),
        SLICES,
      );
      // No elements were made for the emptied runs.
      expect(runs[0]!.childNodes).toHaveLength(0);
      lie(runs[0]!, "near");
      await vi.waitFor(() => expect(drawn(runs[0]!)).toBe(true), SLICES);
      // At once, for print.
      drawEveryRun();
      expect(runs[1]!.hasAttribute("data-empty")).toBe(false);
      expect(runs[1]!.textContent).toContain("Parágrafo 300,");

      const { container } = render(() => (
        <CiteContext.Provider value={() => true}>
          <MarkdownView text={TEXT} />
        </CiteContext.Provider>
      ));
      const fresh = container.firstElementChild!;
      await vi.waitFor(() => {
        expect(fresh.querySelectorAll("md-run[data-kept]")).toHaveLength(2);
        expect(view.innerHTML).toBe(fresh.innerHTML);
      }, SLICES);
    },
    CASE_MS,
  );

  // Drawn for print, a long reply stayed drawn whole after it: the webview fires no print
  // events where a driver controls it.
  it(
    "prints with every run drawn, and lets the far ones go once printed",
    async () => {
      const { runs } = await longView();
      const run = runs[1]!;
      lie(run, "far", 1000);
      expect(run.childNodes).toHaveLength(0);
      vi.spyOn(run, "getBoundingClientRect").mockReturnValue({
        height: 1000,
      } as DOMRect);
      let printed = "";
      printEveryRun(() => {
        printed = run.textContent ?? "";
      });
      expect(printed).toContain("Parágrafo 300,");
      expect(run.childNodes).toHaveLength(0);
      expect(run.getAttribute("style")).toBe("height: 1000px;");
    },
    CASE_MS,
  );

  it(
    "hands a streamed view's pieces over to the stored reply's view, emptied runs too",
    async () => {
      const streamed = render(() => <MarkdownView text={TEXT} streaming />)
        .container.firstElementChild!;
      await vi.waitFor(
        () =>
          expect(streamed.querySelectorAll("md-run[data-kept]")).toHaveLength(
            2,
          ),
        SLICES,
      );
      const kept = streamed.children[0]!.firstElementChild;
      lie(streamed.children[1]!, "far");
      const stored = render(() => <MarkdownView text={TEXT} />).container
        .firstElementChild!;
      await vi.waitFor(
        () => expect(stored.textContent).toContain("Parágrafo 519,"),
        SLICES,
      );
      // Drawn ones are moved in; the emptied run's pieces are drawn again.
      expect(stored.children[0]!.firstElementChild).toBe(kept);
      const fresh = render(() => <MarkdownView text={TEXT} />).container
        .firstElementChild!;
      await vi.waitFor(
        () => expect(stored.textContent).toBe(fresh.textContent),
        SLICES,
      );
    },
    CASE_MS,
  );

  it(
    "holds the reader's place when a run above the view comes back at another height",
    async () => {
      const { scroller, run } = await secondRunInScroller();
      scroller.scrollTop = 5000;
      lie(run, "far", 1000);
      // Drawn again 40 px taller, ending above the view.
      vi.spyOn(run, "getBoundingClientRect").mockReturnValue({
        top: -3000,
        height: 1040,
      } as DOMRect);
      lie(run, "near");
      await vi.waitFor(() => expect(drawn(run)).toBe(true), SLICES);
      expect(scroller.scrollTop).toBe(5040);
      scroller.remove();
    },
    CASE_MS,
  );

  // The reader came up from below into a run drawn again from its top, and met the box's
  // empty end: the text they arrived at was drawn last.
  it.each<[string, number, (whole: string, part: string) => boolean, string]>([
    ["above the view, from its end", -3000, (w, p) => w.endsWith(p), "end"],
    ["below the view, from its top", 3000, (w, p) => w.startsWith(p), ""],
  ])(
    "a run drawn again %s, inside the box it held, and as it was once done",
    async (_, top, drawnSoFar, drawing) => {
      const { scroller, run } = await secondRunInScroller();
      const whole = run.innerHTML;
      lie(run, "far", 1000);
      vi.spyOn(run, "getBoundingClientRect").mockReturnValue({
        top,
        height: 1000,
      } as DOMRect);
      // Every piece takes a third of a slice.
      let clock = 0;
      const now = vi
        .spyOn(performance, "now")
        .mockImplementation(() => (clock += 5));
      try {
        lie(run, "near");
        expect(run.getAttribute("data-drawing")).toBe(drawing);
        expect(run.getAttribute("style")).toBe("height: 1000px;");
        const part = run.innerHTML;
        expect(run.childElementCount).toBeGreaterThan(0);
        expect(part.length).toBeLessThan(whole.length / 4);
        expect(drawnSoFar(whole, part)).toBe(true);
        await vi.waitFor(() => expect(drawn(run)).toBe(true), SLICES);
      } finally {
        now.mockRestore();
      }
      expect(run.innerHTML).toBe(whole);
      expect(run.hasAttribute("style")).toBe(false);
      const fresh = render(() => <MarkdownView text={TEXT} />).container
        .firstElementChild!;
      await vi.waitFor(() => {
        expect(fresh.querySelectorAll("md-run[data-kept]")).toHaveLength(2);
        expect(run.parentElement!.innerHTML).toBe(fresh.innerHTML);
      }, SLICES);
      scroller.remove();
    },
    CASE_MS,
  );

  // The reader came up into the end of the box a run held while it was drawn again shorter:
  // what lay below it, in view, jumped up by the difference.
  it.each<[string, number, number, number]>([
    ["shorter, the view's top in the box's empty end", -900, 800, 4800],
    ["shorter, the reader reading the run itself", -300, 800, 5000],
    ["taller, the reader reading the run itself", -900, 1200, 5000],
    // Most of it above the view: drawn from its end, at the end of the box.
    ["shorter, the reader reading its text at the box's end", -500, 900, 4900],
  ])(
    "drawn again %s: the scroll position follows what the reader looks at",
    async (_, top, height, scrollTop) => {
      const { scroller, run } = await secondRunInScroller();
      scroller.scrollTop = 5000;
      lie(run, "far", 1000);
      // The view's top is at 0; the run held 1000 px from `top`.
      vi.spyOn(run, "getBoundingClientRect").mockReturnValue({
        top,
        height,
      } as DOMRect);
      lie(run, "near");
      await vi.waitFor(() => expect(drawn(run)).toBe(true), SLICES);
      expect(scroller.scrollTop).toBe(scrollTop);
      scroller.remove();
    },
    CASE_MS,
  );

  // Laid out after each piece, a run drawn from its end took twice as long as one drawn from
  // its top: every prepend lays out again all the blocks after it.
  it.each<[string, number]>([
    ["from its end", -3000],
    ["from its top", 3000],
  ])(
    "a run drawn again %s is laid out a batch of pieces at a time, each slice within its length",
    (_, top) => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      const scroller = document.createElement("div");
      scroller.style.overflowY = "auto";
      const view = document.createElement("div");
      const run = document.createElement("md-run");
      scroller.append(view);
      view.append(run);
      document.body.append(scroller);
      // A layout of the box takes 2 ms, and 1 ms for each piece put in since the last one;
      // building a piece, nothing.
      let clock = 0;
      let layouts = 0;
      let laidOut = 0;
      const now = vi.spyOn(performance, "now").mockImplementation(() => clock);
      Object.defineProperty(run, "offsetHeight", {
        get: () => {
          layouts++;
          clock += 2 + run.childElementCount - laidOut;
          laidOut = run.childElementCount;
          return 1000;
        },
      });
      const count = 60;
      const piece = (index: number) => {
        const p = document.createElement("p");
        p.textContent = `Peça ${index}`;
        return p;
      };
      run.append(...Array.from({ length: count }, (_, i) => piece(i)));
      const whole = run.innerHTML;
      const far = makeFarRuns(
        view,
        {
          release() {},
          span: () => [0, count],
          build: (index) => [piece(index)],
        },
        12,
        0.25,
      );
      try {
        far.watch(run);
        lie(run, "far", 1000);
        laidOut = 0;
        vi.spyOn(run, "getBoundingClientRect").mockReturnValue({
          top,
          height: 1000,
        } as DOMRect);
        const slices: { ms: number; layouts: number; pieces: number }[] = [];
        let before = { clock, layouts, pieces: 0 };
        const sliced = () => {
          slices.push({
            ms: clock - before.clock,
            layouts: layouts - before.layouts,
            pieces: run.childElementCount - before.pieces,
          });
          before = { clock, layouts, pieces: run.childElementCount };
        };
        lie(run, "near");
        sliced();
        while (run.style.height !== "") {
          vi.advanceTimersToNextTimer();
          sliced();
        }
        expect(run.innerHTML).toBe(whole);
        // Laid out after each piece, a slice held 5 pieces and took 15 ms.
        for (const { ms } of slices) expect(ms).toBeLessThanOrEqual(12);
        for (const { layouts, pieces } of slices.slice(1, -1)) {
          expect(layouts).toBeLessThanOrEqual(2);
          expect(pieces).toBeGreaterThanOrEqual(7);
        }
      } finally {
        far.dispose();
        now.mockRestore();
        vi.useRealTimers();
        scroller.remove();
      }
    },
  );
});

// The blocks a view shows, in order, whatever runs they lie in.
const blocksOf = (view: Element) =>
  [...view.querySelectorAll("md-run > *")].map((block) => block.outerHTML);

/** A streaming view in a scroller of 600 px, its reader following its end or not. */
function streamingView(first: string, follows: boolean) {
  const scroller = document.createElement("div");
  scroller.style.overflowY = "auto";
  Object.defineProperty(scroller, "clientHeight", { value: 600 });
  document.body.append(scroller);
  const [text, setText] = createSignal(first);
  const [streaming, setStreaming] = createSignal(true);
  render(
    () => (
      <FollowContext.Provider value={() => follows}>
        <MarkdownView text={text()} streaming={streaming()} />
      </FollowContext.Provider>
    ),
    { container: scroller },
  );
  return {
    scroller,
    view: scroller.firstElementChild as HTMLElement,
    setText,
    end: () => setStreaming(false),
  };
}

describe("a streaming reply whose reader follows its end", () => {
  it(
    "draws a backlog's newest pieces first, then the pieces between from their end, and ends as a fresh view",
    async () => {
      const { scroller, view, setText, end } = streamingView(
        TEXT.slice(0, 120),
        true,
      );
      await vi.waitFor(() =>
        expect(view.textContent).toContain("Parágrafo 1,"),
      );
      // Every piece takes a third of a slice.
      let clock = performance.now();
      const now = vi
        .spyOn(performance, "now")
        .mockImplementation(() => (clock += 5));
      let left: HTMLElement[];
      try {
        // The rest arrives at once, many views' heights of it.
        setText(TEXT);
        await vi.waitFor(() =>
          expect(view.textContent).toContain("Parágrafo 518,"),
        );
        expect(view.textContent).not.toContain("Parágrafo 300,");
        left = [...view.querySelectorAll<HTMLElement>("md-run[data-empty]")];
        expect(left.length).toBeGreaterThan(0);
        // Its guessed height stands in for it, so the end below does not move when it comes.
        for (const run of left)
          expect(run.style.height).toMatch(/^[1-9]\d*px$/);
        end();
        await vi.waitFor(
          () =>
            expect(view.lastElementChild!.textContent).toContain(
              "Parágrafo 519,",
            ),
          SLICES,
        );
        // The runs between, above the view, drawn from their end when the reader comes near.
        for (const run of left) {
          vi.spyOn(run, "getBoundingClientRect").mockReturnValue({
            top: -3000,
            height: 1000,
          } as DOMRect);
          lie(run, "near");
          expect(run.getAttribute("data-drawing")).toBe("end");
          const part = run.innerHTML;
          expect(run.childElementCount).toBeGreaterThan(0);
          await vi.waitFor(() => expect(drawn(run)).toBe(true), SLICES);
          expect(part.length).toBeLessThan(run.innerHTML.length);
          expect(run.innerHTML.endsWith(part)).toBe(true);
        }
      } finally {
        now.mockRestore();
      }
      expect(view.textContent).toContain("Parágrafo 300,");
      expect(
        view.querySelector("md-run[style], md-run[data-empty]"),
      ).toBeNull();
      const fresh = render(() => <MarkdownView text={TEXT} />).container
        .firstElementChild!;
      await vi.waitFor(
        () => expect(blocksOf(view)).toEqual(blocksOf(fresh)),
        SLICES,
      );
      scroller.remove();
    },
    CASE_MS,
  );

  it.each<[string, boolean]>([
    ["whose drawing keeps up", true],
    ["whose reader has left its end", false],
  ])(
    "a reply %s draws in order, as it always did",
    async (_, follows) => {
      const { scroller, view, setText, end } = streamingView("", follows);
      const [plain, setPlain] = createSignal("");
      const [plainStreaming, setPlainStreaming] = createSignal(true);
      const alone = render(() => (
        <MarkdownView text={plain()} streaming={plainStreaming()} />
      )).container.firstElementChild!;
      // Follows: the text grows a paragraph at a time, each drawn before the next comes.
      // Left: the rest arrives at once.
      const steps = follows ? 80 : 2;
      const paragraphs = TEXT.split("\n\n");
      for (let step = 1; step <= steps; step++) {
        const upTo = paragraphs
          .slice(0, Math.ceil((paragraphs.length * step) / steps))
          .join("\n\n");
        setText(upTo);
        setPlain(upTo);
        await vi.waitFor(() => {
          expect(view.querySelector("md-run[data-empty]")).toBeNull();
          expect(blocksOf(view)).toEqual(blocksOf(alone));
        }, SLICES);
      }
      end();
      setPlainStreaming(false);
      await vi.waitFor(
        () => expect(view.innerHTML).toBe(alone.innerHTML),
        SLICES,
      );
      scroller.remove();
    },
    CASE_MS,
  );
});
