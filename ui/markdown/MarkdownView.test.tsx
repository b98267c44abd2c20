// @vitest-environment jsdom
import { cleanup, render } from "@solidjs/testing-library";
import { createSignal, Show } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadMath, mathReady } from "./math";
import { CiteContext, MarkdownView } from "./MarkdownView";

afterEach(cleanup);

describe("MarkdownView", () => {
  // First in this file: the TeX renderer is not loaded yet.
  it("shows a formula as its source until the renderer arrives, then typesets it", async () => {
    expect(mathReady()).toBe(false);
    const { container } = render(() => (
      <MarkdownView text="Seja $x$ e $a<b$." class="tutor" />
    ));
    const view = container.firstElementChild!;
    expect(view.className).toBe("md tutor");
    const pending = [...view.querySelectorAll(".math-pending")];
    expect(pending.map((span) => span.textContent)).toEqual(["x", "a<b"]);

    // The first formula started the load; the caller does nothing more.
    await loadMath();
    expect(view.querySelector(".math-pending")).toBeNull();
    expect(view.querySelectorAll(".katex")).toHaveLength(2);
    expect(loadMath()).toBe(loadMath());
  });

  it("writes the HTML only when it changes", () => {
    const [text, setText] = createSignal("um");
    const { container } = render(() => <MarkdownView text={text()} />);
    const paragraph = container.querySelector("p")!;
    setText("um\n"); // the same HTML
    expect(container.querySelector("p")).toBe(paragraph);
    setText("dois");
    expect(container.querySelector("p")).not.toBe(paragraph);
    expect(container.textContent).toBe("dois\n");
  });

  it("keeps the elements of finished blocks while the text grows", async () => {
    const [text, setText] = createSignal("Primeiro.\n\nSegundo, **quase**.\n");
    const { container } = render(() => (
      <MarkdownView text={text()} streaming />
    ));
    const first = container.querySelector("p")!;
    setText((shown) => `${shown}\nTer`);
    const texts = () =>
      [...container.querySelectorAll("p")].map((p) => p.textContent);
    // The next render waits its turn after the last one.
    await vi.waitFor(() =>
      expect(texts()).toEqual(["Primeiro.", "Segundo, quase.", "Ter"]),
    );
    expect(container.querySelector("p")).toBe(first);
  });

  it("shows a long last block as plain text while streaming, as Markdown after", () => {
    const long = "**a** ".repeat(3000) + "\n";
    const [streaming, setStreaming] = createSignal(true);
    const { container } = render(() => (
      <MarkdownView text={`Início.\n\n${long}`} streaming={streaming()} />
    ));
    expect(container.querySelector("p")!.textContent).toBe("Início.");
    const plain = [...container.querySelectorAll(".md-plain")];
    expect(plain.map((block) => block.textContent).join("")).toBe(long);
    setStreaming(false);
    expect(container.querySelector(".md-plain")).toBeNull();
    expect(container.querySelectorAll("strong")).toHaveLength(3000);
  });

  it.each([
    ["a short text draws at once", 40, 1, true],
    ["a long text draws in slices", 60, 40, false],
  ])("on a slow machine, %s", async (_, paragraphs, words, whole) => {
    // Every look at the clock finds 20 ms gone: each piece outlasts a slice.
    let now = 0;
    const clock = vi
      .spyOn(performance, "now")
      .mockImplementation(() => (now += 20));
    try {
      const text = Array.from(
        { length: paragraphs },
        (_, i) => `${"palavra ".repeat(words)}${i}.`,
      ).join("\n\n");
      const { container } = render(() => <MarkdownView text={text} />);
      const drawn = () => container.querySelectorAll("p").length;
      expect(drawn() === paragraphs).toBe(whole);
      expect(drawn()).toBeGreaterThan(0);
      await vi.waitFor(() => expect(drawn()).toBe(paragraphs), {
        timeout: 20_000,
      });
      expect(container.querySelector("p:last-child")?.textContent).toMatch(
        new RegExp(` ${paragraphs - 1}\\.$`),
      );
    } finally {
      clock.mockRestore();
    }
  });

  it.each([
    // Scrolling up, a paragraph laid out only now would push the view down.
    ["a stored view of a long text", false, 20_000, false],
    ["a stored view of a short text", false, 100, false],
    ["a streaming view", true, 100, true],
  ])(
    "%s lets paragraphs out of sight go unlaid",
    (_, streaming, size, long) => {
      const text = `${"palavra ".repeat(size / 8)}\n\nfim\n`;
      const { container } = render(() => (
        <MarkdownView text={text} streaming={streaming} />
      ));
      expect(container.firstElementChild!.classList.contains("md-long")).toBe(
        long,
      );
    },
  );

  it("a view keeps letting paragraphs go unlaid once its stream is over", () => {
    const [streaming, setStreaming] = createSignal(true);
    const { container } = render(() => (
      <MarkdownView text={"palavra\n\nfim\n"} streaming={streaming()} />
    ));
    setStreaming(false);
    expect(container.firstElementChild!.classList.contains("md-long")).toBe(
      true,
    );
  });

  // The stored reply's view drew and laid out again every piece the stream's view had drawn:
  // seconds of layout for a long reply with formulas, all of it after the last byte.
  it.each([
    // The stream's view is still there at the first slice, and gives its elements up at once.
    ["the same reply", "", [true, true, true, true, true]],
    ["a changed paragraph", "mudou", [false, true, false, true, true]],
    ["a view that never streamed", "-", [false, false, false, false, false]],
  ])(
    "the stored reply's view takes the stream's elements: %s",
    async (_, change, taken) => {
      // Long enough to be drawn in slices.
      const paragraphs = Array.from(
        { length: 5 },
        (_, i) => `Parágrafo ${i} com **negrito**${" e mais".repeat(600)}.`,
      );
      const streamed = `${paragraphs.join("\n\n")}\n`;
      if (change !== "" && change !== "-") paragraphs[2] = change;
      const stored = `${paragraphs.join("\n\n")}\n`;
      const [storedShown, setStoredShown] = createSignal(false);
      const [streamShown, setStreamShown] = createSignal(true);
      const { container } = render(() => (
        <>
          <Show when={storedShown()}>
            <div class="stored">
              <MarkdownView text={stored} />
            </div>
          </Show>
          <Show when={streamShown()}>
            <div class="streamed">
              <MarkdownView text={streamed} streaming={change !== "-"} />
            </div>
          </Show>
        </>
      ));
      const drawn = (where: string) => [
        ...container.querySelectorAll(`.${where} p`),
      ];
      await vi.waitFor(() => expect(drawn("streamed")).toHaveLength(5));
      const before = drawn("streamed");
      // As the session screen does: the stored reply's view comes first, and on a slow
      // machine its first slice draws one piece; then the stream's view goes.
      let now = 0;
      const clock = vi
        .spyOn(performance, "now")
        .mockImplementation(() => (now += 20));
      try {
        setStoredShown(true);
        expect(drawn("stored")).toHaveLength(1);
        setStreamShown(false);
        await vi.waitFor(() => expect(drawn("stored")).toHaveLength(5));
      } finally {
        clock.mockRestore();
      }
      const after = drawn("stored");
      expect(after.map((p) => before.includes(p))).toEqual(taken);
      // Taken elements keep the sizes they were laid out at, so they may go unlaid again.
      expect(
        container.querySelector(".stored .md")!.classList.contains("md-long"),
      ).toBe(taken.includes(true));
      expect(after.map((p) => p.textContent)).toEqual(
        paragraphs.map((text) => text.replace(/\*\*/g, "")),
      );
    },
  );

  it("a stream's view that stays after a view of its text took its elements draws its own again", async () => {
    // More pieces than one run holds.
    const words = Array.from({ length: 40 }, (_, i) => `Parte ${i}.`);
    const text = `${words.join("\n\n")}\n`;
    const [storedShown, setStoredShown] = createSignal(false);
    const { container } = render(() => (
      <>
        <div class="streamed">
          <MarkdownView text={text} streaming />
        </div>
        <Show when={storedShown()}>
          <div class="stored">
            <MarkdownView text={text} />
          </div>
        </Show>
      </>
    ));
    const texts = (where: string) =>
      [...container.querySelectorAll(`.${where} p`)].map((p) => p.textContent);
    // A streaming view draws in slices, each spaced after the last: on a loaded machine the
    // 40 pieces take seconds.
    const slices = { timeout: 20_000 };
    await vi.waitFor(() => expect(texts("streamed")).toEqual(words), slices);
    setStoredShown(true);
    expect(texts("stored")).toEqual(words);
    await vi.waitFor(() => expect(texts("streamed")).toEqual(words), slices);
    expect(texts("stored")).toEqual(words);
  });

  it("turns page references into buttons while the context says so", () => {
    const [cites, setCites] = createSignal(false);
    const { container } = render(() => (
      <CiteContext.Provider value={cites}>
        <MarkdownView text="Veja (p. 42)." />
      </CiteContext.Provider>
    ));
    expect(container.querySelector("button")).toBeNull();
    setCites(true);
    expect(
      container.querySelector("button.cite")?.getAttribute("data-page"),
    ).toBe("42");
    setCites(false);
    expect(container.querySelector("button")).toBeNull();
  });

  it("draws a long text again with cites, also in the slices after the first", async () => {
    const [cites, setCites] = createSignal(false);
    // One piece a slice, as on a slow machine.
    let now = 0;
    const clock = vi
      .spyOn(performance, "now")
      .mockImplementation(() => (now += 20));
    const text = Array.from(
      { length: 4 },
      (_, i) => `Veja (p. ${i + 1}) ${"palavra ".repeat(600)}`,
    ).join("\n\n");
    try {
      const { container } = render(() => (
        <CiteContext.Provider value={cites}>
          <MarkdownView text={text} />
        </CiteContext.Provider>
      ));
      await vi.waitFor(() =>
        expect(container.querySelectorAll("p")).toHaveLength(4),
      );
      setCites(true);
      await vi.waitFor(() =>
        expect(
          [...container.querySelectorAll("button.cite")].map((button) =>
            button.getAttribute("data-page"),
          ),
        ).toEqual(["1", "2", "3", "4"]),
      );
    } finally {
      clock.mockRestore();
    }
  });

  it("has no cites without a provider", () => {
    const { container } = render(() => <MarkdownView text="p. 3" />);
    expect(container.querySelector("button")).toBeNull();
  });

  // Each piece was rendered alone, so a definition in one paragraph left the links of the
  // others unresolved.
  it.each([
    [
      "defined after its use",
      "Veja [as notas][n].\n\nMais.\n\n[n]: http://a.test/notas\n",
      ["http://a.test/notas"],
    ],
    [
      "defined before its use, label in other case",
      "[N]: http://a.test/n\n\nTexto.\n\nVeja [isto][n] e [n].\n",
      ["http://a.test/n", "http://a.test/n"],
    ],
    [
      "the first definition of a label wins",
      "[n][]\n\n[n]: http://a.test/um\n\nfim\n\n[n]: http://a.test/dois\n",
      ["http://a.test/um"],
    ],
    ["no definition stays text", "Veja [as notas][n].\n\nMais.\n", []],
  ])("resolves reference links across blocks: %s", (_, text, hrefs) => {
    const { container } = render(() => <MarkdownView text={text} />);
    const links = [...container.querySelectorAll("a")];
    expect(links.map((link) => link.getAttribute("href"))).toEqual(hrefs);
  });

  it("resolves an earlier block's reference once the definition has arrived", async () => {
    const [text, setText] = createSignal("Veja [as notas][n].\n\n");
    const [streaming, setStreaming] = createSignal(true);
    const { container } = render(() => (
      <MarkdownView text={text()} streaming={streaming()} />
    ));
    setText(
      (shown) =>
        `${shown}[n]: javascript:alert(1)\n\n[n]: http://a.test/notas\n`,
    );
    setStreaming(false);
    // The first definition wins, and the sanitiser drops its script target. After a stream
    // the pieces left may be drawn in slices.
    await vi.waitFor(() => {
      const link = container.querySelector("a")!;
      expect(link.textContent).toBe("as notas");
      expect(link.hasAttribute("href")).toBe(false);
    });
    setStreaming(true);
    setText("Veja [as notas][n].\n\n[n]: http://a.test/notas\n\nfim\n");
    await vi.waitFor(() =>
      expect(container.querySelector("a")?.getAttribute("href")).toBe(
        "http://a.test/notas",
      ),
    );
  });

  // A run holds its blocks' margins: one starts only at a block without a top margin, also
  // when the piece it would start with turns into a formula as it grows.
  it("lays a long text out in runs, growing as a fresh view does", async () => {
    const before = Array.from({ length: 256 }, (_, i) => `P${i}.\n\n`);
    const head = before.join("");
    const whole = `${head}$$x$$\n\nQ.\n\n$$y$$\n\nR.\n\nFim\n===\n\nS.\n`;
    const [text, setText] = createSignal("");
    const [streaming, setStreaming] = createSignal(true);
    const growing = render(() => (
      <MarkdownView text={text()} streaming={streaming()} />
    )).container.firstElementChild!;
    // Both views draw 257 pieces in spaced slices at each of the 60 steps: on a loaded
    // machine each step takes seconds.
    const slices = { timeout: 20_000 };
    const steps: [number, boolean][] = [];
    for (let cut = head.length - 8; cut < whole.length; cut++)
      steps.push([cut, true]);
    steps.push([whole.length, false]);
    for (const [cut, open] of steps) {
      const shown = whole.slice(0, cut);
      const fresh = render(() => <MarkdownView text={shown} streaming={open} />)
        .container.firstElementChild!;
      setText(shown);
      setStreaming(open);
      await vi.waitFor(
        () => expect(growing.innerHTML).toBe(fresh.innerHTML),
        slices,
      );
      fresh.parentElement!.remove();
    }
    const runs = [...growing.children].map((run) =>
      [...run.children].map((block) => block.textContent),
    );
    // The formula stays in the run above; the first paragraph after it starts a run.
    expect(runs.map((run) => [run[0], run.length])).toEqual([
      ["P0.", 257],
      ["Q.", 5],
    ]);
    expect([...growing.children].map((run) => run.localName)).toEqual([
      "md-run",
      "md-run",
    ]);
  }, 180_000);

  // Each text grows by the cuts, then finishes; after every step the growing view shows what a
  // fresh view of the same text shows.
  it.each([
    [
      "inside a fence",
      "Um.\n\n```js\nlet a = 1;\n\nlet b = 2;\n```\n\nDois.\n",
      [14, 22, 30],
    ],
    [
      "inside display math",
      "Um.\n\n$$\na^2\n\n+ b$$\n\n- x\n- y\n\nFim.\n",
      [7, 10, 16, 24],
    ],
    [
      "in a multibyte character",
      "Ação 🎓 é.\n\nDepois 🎓.\n\nFim\n",
      [5, 6, 12, 19, 20],
    ],
    [
      "a definition arriving after its use",
      "Veja [as notas][n].\n\nMais.\n\n[n]: http://a.test/notas\n\nFim.\n",
      [8, 21, 29, 35, 54],
    ],
  ])(
    "draws a growing text as a fresh view does: %s",
    async (_, whole, cuts) => {
      const [text, setText] = createSignal("");
      const [streaming, setStreaming] = createSignal(true);
      const growing = render(() => (
        <MarkdownView text={text()} streaming={streaming()} />
      )).container;
      const steps = [
        ...cuts.map((cut) => [cut, true] as const),
        [whole.length, false] as const,
      ];
      for (const [cut, open] of steps) {
        const shown = whole.slice(0, cut);
        const fresh = render(() => (
          <MarkdownView text={shown} streaming={open} />
        )).container;
        setText(shown);
        setStreaming(open);
        await vi.waitFor(() =>
          expect(growing.firstElementChild!.innerHTML).toBe(
            fresh.firstElementChild!.innerHTML,
          ),
        );
      }
    },
  );
});
