// @vitest-environment jsdom
// The sanitiser needs a standards-conforming DOM; happy-dom lets markup through.
import { beforeAll, describe, expect, it } from "vitest";
import { loadMath, mathReady } from "./math";
import { renderMarkdown } from "./render";

function dom(html: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = html;
  return box;
}

beforeAll(() => loadMath());

describe("renderMarkdown", () => {
  it("has the TeX renderer once loaded", () => {
    expect(mathReady()).toBe(true);
  });

  type Case = [
    name: string,
    text: string,
    cites: boolean,
    check: (root: HTMLElement) => void,
  ];

  const katexSource = (root: Element) =>
    [...root.querySelectorAll(".katex")].map((k) => k.textContent);

  const CASES: Case[] = [
    [
      "display math on a line of its own",
      "Veja:\n\n$$\\frac{a}{b}$$\n\nfim",
      false,
      (root) => {
        expect(
          root.querySelectorAll(".math-block .katex-display"),
        ).toHaveLength(1);
        expect(root.querySelectorAll("p")).toHaveLength(2);
      },
    ],
    [
      "double dollars inside a sentence, inline",
      "A fração $$\\frac{a}{b}$$ é simples.",
      false,
      (root) => {
        expect(root.querySelector(".math-block")).toBeNull();
        const p = root.querySelector("p")!;
        expect(p.querySelectorAll(".katex")).toHaveLength(1);
        expect(p.textContent).toMatch(/^A fração .* é simples\.$/);
      },
    ],
    [
      "double dollars sharing their line, inline",
      "x $$a$$\nSeja $$b$$\n$$c$$ e $$d$$",
      false,
      (root) => {
        expect(root.querySelector(".math-block")).toBeNull();
        expect(root.querySelectorAll("p")).toHaveLength(1);
        expect(root.querySelectorAll("p .katex")).toHaveLength(4);
      },
    ],
    [
      "\\[…\\] over several lines, trimmed",
      "\\[\n  a + b\n  = c\n\\]",
      false,
      (root) => {
        const block = root.querySelector(".math-block")!;
        expect(block.querySelector(".katex-display")).not.toBeNull();
        expect(block.querySelector(".katex-error")).toBeNull();
      },
    ],
    [
      "single dollars and \\(…\\), untrimmed",
      "Se $x^2$ e \\( y \\) então",
      false,
      (root) => expect(katexSource(root)).toHaveLength(2),
    ],
    [
      "amounts in reais and dollars stay text",
      "Custa R$ 5, ou $5 e $10, e $x$2.",
      false,
      (root) => {
        expect(root.querySelector(".katex")).toBeNull();
        expect(root.textContent).toBe("Custa R$ 5, ou $5 e $10, e $x$2.\n");
      },
    ],
    [
      "an escaped dollar inside a formula",
      "$a\\$b$",
      false,
      (root) => expect(katexSource(root)).toHaveLength(1),
    ],
    [
      "a faulty formula shows its source, the rest renders",
      "Antes $\\frac{a$ depois **fim**",
      false,
      (root) => {
        expect(root.querySelector(".katex-error")?.textContent).toBe(
          "\\frac{a",
        );
        expect(root.querySelector("strong")?.textContent).toBe("fim");
      },
    ],
    [
      "a table with math and single line breaks",
      "| a | b |\n|---|---|\n| $x^2$ | 2 |\n\nlinha um\nlinha dois",
      false,
      (root) => {
        expect(root.querySelectorAll("table td .katex")).toHaveLength(1);
        expect(root.querySelector("p br")).not.toBeNull();
      },
    ],
    [
      "math inside code stays code",
      "`$x$` e\n\n```\n$$y$$\n```",
      false,
      (root) => {
        expect(root.querySelector(".katex")).toBeNull();
        expect(
          [...root.querySelectorAll("code")].map((c) => c.textContent),
        ).toEqual(["$x$", "$$y$$\n"]);
      },
    ],
    [
      "links open outside, scripts and handlers go",
      '[site](https://exemplo.org) <a href="javascript:alert(1)">x</a> <img src="x.png" onerror="alert(1)"><script>alert(2)</script>',
      false,
      (root) => {
        const links = [...root.querySelectorAll("a")];
        expect(links.map((a) => [a.target, a.rel])).toEqual([
          ["_blank", "noopener noreferrer"],
          ["_blank", "noopener noreferrer"],
        ]);
        expect(links[1]!.hasAttribute("href")).toBe(false);
        expect(root.querySelector("img")!.hasAttribute("onerror")).toBe(false);
        expect(root.querySelector("script")).toBeNull();
        expect(root.textContent).not.toContain("alert(2)");
      },
    ],
    [
      "without cites a page reference is text",
      "Veja a p. 12.",
      false,
      (root) => expect(root.querySelector("button")).toBeNull(),
    ],
  ];

  it.each(CASES)("%s", (_, text, cites, check) => {
    check(dom(renderMarkdown(text, { cites })));
  });

  // A stored reply holding a style element blanked the whole window, and a fixed block
  // covered every control, each time the session opened.
  it.each([
    ["a style element", "<style>body{display:none}</style>oi"],
    [
      "a style attribute",
      '<div style="position:fixed;inset:0;z-index:9999">oi</div>',
    ],
    ["a class of the page", '<div class="modal-backdrop scrim">oi</div>'],
    ["an id of the page", '<div id="app">oi</div>'],
    ["a linked style sheet", '<link rel="stylesheet" href="x.css">oi'],
    ["a base address", '<base href="https://exemplo.org/">oi'],
    ["a form", '<form action="https://exemplo.org/"><b>oi</b></form>'],
    ["a dialog", "<dialog open>oi</dialog>"],
    ["a popover", '<div popover="manual">oi</div>'],
    [
      "an SVG with styles",
      '<svg><style>*{fill:red}</style><rect style="x"/></svg>oi',
    ],
    [
      "CSS in MathML",
      '<math><mi style="position:fixed" mathbackground="red">x</mi></math>oi',
    ],
  ])("drops %s and keeps the text", (_, text) => {
    const html = renderMarkdown(text);
    expect(html).not.toMatch(
      /<(style|link|base|form|dialog|svg|math)\b|\s(style|class|id|popover)=/,
    );
    expect(dom(html).textContent).toContain("oi");
  });

  it("typesets formulas with their own styles while the text around carries none", () => {
    const html = renderMarkdown(
      '<span style="color:red" class="katex">$\\frac{a}{b}$</span> e $$\\sqrt{x}$$',
    );
    const root = dom(html);
    const formulas = [...root.querySelectorAll(".katex")];
    expect(formulas).toHaveLength(2);
    expect(root.querySelector(".katex [style]")).not.toBeNull();
    const styled = [...root.querySelectorAll("[style]")];
    expect(styled.every((element) => element.closest(".katex"))).toBe(true);
    expect(root.querySelector("[data-math]")).toBeNull();
    expect(html).not.toContain("color:red");
  });

  it("keeps a code block's language class", () => {
    const root = dom(renderMarkdown("```js\nx\n```"));
    expect(root.querySelector("code")!.className).toBe("language-js");
  });

  it("lets a long unbroken run wrap without changing its text", () => {
    const word = "a".repeat(1000);
    const root = dom(renderMarkdown(`${word} fim`));
    expect(root.querySelectorAll("wbr").length).toBeGreaterThan(0);
    expect(root.textContent).toBe(`${word} fim\n`);
  });

  it.each([
    ["Título\n===", "h1"],
    ["Título\nmais\n---", "h2"],
    ["linha\n\n---", "hr"],
  ])("still reads the underlined heading %j", (text, tag) => {
    expect(dom(renderMarkdown(text)).querySelector(tag)).not.toBeNull();
  });

  it.each([
    ["Veja a p. 12.", "p. 12", "12"],
    ["Leia pp. 10-12 antes.", "pp. 10-12", "10"],
    ["Nas páginas 3–5 há mais.", "páginas 3–5", "3"],
    ["Na pág.7 também.", "pág.7", "7"],
    ["PAGS. 40 - 41", "PAGS. 40 - 41", "40"],
    ["(p. 42)", "p. 42", "42"],
  ])(
    "with cites, %j becomes a button for its first page",
    (text, label, page) => {
      const buttons = [
        ...dom(renderMarkdown(text, { cites: true })).querySelectorAll(
          "button",
        ),
      ];
      expect(
        buttons.map((b) => [
          b.type,
          b.className,
          b.dataset.page,
          b.textContent,
        ]),
      ).toEqual([["button", "cite", page, label]]);
    },
  );

  it.each([
    ["a page number of five digits", "p. 12345"],
    ["a word that only ends like a prefix", "mapp. 12 e stop. 3"],
  ])("with cites, %s is no reference", (_, text) => {
    expect(
      dom(renderMarkdown(text, { cites: true })).querySelector("button"),
    ).toBeNull();
  });

  it("changes text inside code but never attribute values", () => {
    const root = dom(
      renderMarkdown(
        '`p. 3` e <a href="https://exemplo.org" title="a>p. 12">link</a>',
        {
          cites: true,
        },
      ),
    );
    expect(
      root.querySelector<HTMLElement>("code button.cite")?.dataset.page,
    ).toBe("3");
    const link = root.querySelector("a")!;
    expect(link.getAttribute("title")).toBe("a>p. 12");
    expect(link.textContent).toBe("link");
    expect(root.querySelectorAll("button")).toHaveLength(1);
  });
});
