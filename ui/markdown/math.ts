import { createSignal } from "solid-js";

type Katex = { renderToString: typeof import("katex").renderToString };

let katex: Katex | undefined;
let loading: Promise<void> | undefined;

const [ready, setReady] = createSignal(false);

/** False until the TeX renderer and its style sheet have loaded. */
export const mathReady = ready;

/**
 * Starts loading the TeX renderer and its style sheet, once; every call answers
 * the same promise. A failed load is kept: formulas then stay as their source.
 */
export function loadMath(): Promise<void> {
  if (!loading) {
    loading = Promise.all([
      import("katex"),
      import("katex/dist/katex.min.css"),
    ]).then(([module]) => {
      katex = module.default;
      setReady(true);
    });
    // Callers that wait see the failure; for the others it is only logged. Logged here, not
    // through core's quietly, so markdown's chunk imports only Solid and the preload helper.
    loading.catch((error: unknown) =>
      console.warn("formulas stay as TeX source:", error),
    );
  }
  return loading;
}

/** The element the parser leaves for a formula, typeset once the markup has been sanitised. */
export function mathPlaceholder(tex: string, display: boolean): string {
  const escaped = tex
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;");
  return display
    ? `<div data-math="display">${escaped}</div>`
    : `<span data-math="inline">${escaped}</span>`;
}

// A reply still arriving renders its last piece again on every frame, formulas and all; the
// usual formula is short, a long one is typeset anew.
const typeset = new Map<string, string>();
const TYPESET_KEPT = 1000;
const TYPESET_KEPT_CHARS = 2000;

function formulaHtml(renderer: Katex, tex: string, display: boolean): string {
  const key = `${display ? "D" : "I"}${tex}`;
  const hit = typeset.get(key);
  if (hit !== undefined) return hit;
  const html = renderer.renderToString(tex, {
    displayMode: display,
    throwOnError: false,
    output: "html",
  });
  if (tex.length > TYPESET_KEPT_CHARS) return html;
  typeset.set(key, html);
  if (typeset.size > TYPESET_KEPT) typeset.delete(typeset.keys().next().value!);
  return html;
}

const PLACEHOLDERS = 'span[data-math="inline"], div[data-math="display"]';

/**
 * Typesets the formula placeholders under `root`. It runs after sanitising, so the renderer's
 * inline styles (fractions, roots, exponents) stay while the model's own markup carries none.
 * Before the renderer has loaded, a formula shows its source, pending.
 */
export function typesetMath(root: ParentNode): void {
  const doc = (root as Node).ownerDocument ?? document;
  for (const element of root.querySelectorAll<HTMLElement>(PLACEHOLDERS)) {
    const tex = element.textContent ?? "";
    const display = element.localName === "div";
    element.removeAttribute("data-math");
    if (!katex) {
      void loadMath();
      const pending = display ? doc.createElement("span") : element;
      pending.className = "math-pending";
      if (display) {
        pending.textContent = tex;
        element.className = "math-block";
        element.replaceChildren(pending);
      }
      continue;
    }
    const html = formulaHtml(katex, tex, display);
    const template = doc.createElement("template");
    template.innerHTML = html;
    if (display) {
      element.className = "math-block";
      element.replaceChildren(template.content);
    } else element.replaceWith(template.content);
  }
}
