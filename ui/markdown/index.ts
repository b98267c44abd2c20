export { loadMath, mathReady } from "./math";
export {
  renderMarkdown,
  addPageCites,
  PAGE_REF_PATTERN,
  type RenderOptions,
} from "./render";
export {
  MarkdownView,
  CiteContext,
  type MarkdownViewProps,
} from "./MarkdownView";
