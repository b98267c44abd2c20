// @vitest-environment jsdom
import { cleanup, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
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

  it("has no cites without a provider", () => {
    const { container } = render(() => <MarkdownView text="p. 3" />);
    expect(container.querySelector("button")).toBeNull();
  });
});
