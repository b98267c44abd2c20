/** One item of a page's text content, as pdf.js gives it; markers have no `str`. */
export type TextItemLike = {
  str?: unknown;
  transform?: number[];
  height?: number;
  hasEOL?: boolean;
};

const PARAGRAPH_GAP = 1.7; // of the text height: more than this starts a paragraph
const LINE_GAP = 0.5; // of the text height: more than this starts a line

const HYPHENATED = /(\p{L})-\n(\p{Ll})/gu;
const LONE_LINE_FEED = /[ \t]*(?<!\n)\n(?!\n)[ \t]*/g;
const SPACES = /[ \t]{2,}/g;
const PARAGRAPH_RUN = /\n{3,}/g;

/** Cleans joined page text; the order matters (hyphens join before line feeds become spaces). */
export function cleanText(text: string): string {
  return text
    .replace(HYPHENATED, "$1$2")
    .replace(LONE_LINE_FEED, " ")
    .replace(SPACES, " ")
    .replace(PARAGRAPH_RUN, "\n\n")
    .trim();
}

/** Plain text of a page's positioned items: lines by vertical gaps, paragraphs by large ones. */
export function joinTextItems(items: readonly TextItemLike[]): string {
  let text = "";
  let lastY: number | undefined;
  let lastHeight = 0;
  for (const item of items) {
    if (typeof item.str !== "string") continue;
    const str = item.str;
    const y = item.transform?.[5] ?? 0;
    const height =
      item.height || Math.abs(item.transform?.[3] ?? 0) || lastHeight;
    const visible = str.trim() !== "";
    if (lastY !== undefined && visible) {
      const gap = Math.abs(lastY - y);
      const h = Math.max(lastHeight, height);
      if (gap > PARAGRAPH_GAP * h) text += "\n\n";
      else if (gap > LINE_GAP * h && !text.endsWith("\n")) text += "\n";
    }
    text += str;
    if (item.hasEOL) text += "\n";
    if (visible) {
      lastY = y;
      if (height) lastHeight = height;
    }
  }
  return cleanText(text);
}
