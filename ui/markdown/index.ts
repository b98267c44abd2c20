export { loadMath, mathReady } from "./math";
export {
  renderMarkdown,
  addPageCites,
  linkDefinitions,
  PAGE_REF_PATTERN,
  type RenderOptions,
  type LinkDefinitions,
} from "./render";
export {
  MarkdownView,
  CiteContext,
  FollowContext,
  prepareMarkdown,
  type MarkdownViewProps,
} from "./MarkdownView";
export { printEveryRun } from "./farRuns";
