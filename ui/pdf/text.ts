import { composeAccent, foldAccents, isSpacingAccent } from "./accents";

/** One item of a page's text content, as pdf.js gives it; markers have no `str`. */
export type TextItemLike = {
  str?: unknown;
  transform?: number[];
  width?: number;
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

/**
 * Joins an item that starts back over the end of the one before: the glyphs that overlap
 * there are an accent and its letter, and which one is the accent says which way it goes.
 */
function joinOverlapping(text: string, str: string): [string, string] {
  const last = [...text.slice(-2)].pop();
  const first = [...str][0];
  if (last === undefined || first === undefined) return [text, str];
  const head = text.slice(0, text.length - last.length);
  const tail = str.slice(first.length);
  if (isSpacingAccent(last)) {
    const composed = composeAccent(first, last);
    if (composed !== undefined) return [head, composed + tail];
  } else if (isSpacingAccent(first)) {
    const composed = composeAccent(last, first);
    if (composed !== undefined) return [head + composed, tail];
  }
  return [text, str];
}

/** Plain text of a page's positioned items: lines by vertical gaps, paragraphs by large ones. */
export function joinTextItems(items: readonly TextItemLike[]): string {
  let text = "";
  let lastY: number | undefined;
  let lastHeight = 0;
  let lastEnd: number | undefined; // where the item before ended on its line
  let folded = false;
  for (const item of items) {
    if (typeof item.str !== "string") continue;
    let str = item.str;
    const y = item.transform?.[5] ?? 0;
    const x = item.transform?.[4];
    const height =
      item.height || Math.abs(item.transform?.[3] ?? 0) || lastHeight;
    const visible = str.trim() !== "";
    let sameLine = true;
    if (lastY !== undefined && visible) {
      const gap = Math.abs(lastY - y);
      const h = Math.max(lastHeight, height);
      if (gap > PARAGRAPH_GAP * h) text += "\n\n";
      else if (gap > LINE_GAP * h && !text.endsWith("\n")) text += "\n";
      sameLine = gap <= LINE_GAP * h;
    }
    if (sameLine && lastEnd !== undefined && x !== undefined && x < lastEnd) {
      const [joinedText, joinedStr] = joinOverlapping(text, str);
      folded ||= joinedStr !== str;
      [text, str] = [joinedText, joinedStr];
    }
    text += str;
    if (item.hasEOL) text += "\n";
    lastEnd =
      x !== undefined && typeof item.width === "number" && !item.hasEOL
        ? x + item.width
        : undefined;
    if (visible) {
      lastY = y;
      if (height) lastHeight = height;
    }
  }
  const plain = foldAccents(text);
  return cleanText(folded ? plain.normalize("NFC") : plain);
}
