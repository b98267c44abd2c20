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
    // Callers that ignore the promise must not see an unhandled failure.
    loading.catch(() => {});
  }
  return loading;
}

function escapeTex(tex: string): string {
  return tex.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** A formula as HTML; before the renderer has loaded, its source, pending. */
export function renderMath(tex: string, display: boolean): string {
  if (katex) {
    return katex.renderToString(tex, {
      displayMode: display,
      throwOnError: false,
      output: "html",
    });
  }
  void loadMath();
  return `<span class="math-pending">${escapeTex(tex)}</span>`;
}
