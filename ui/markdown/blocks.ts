// Markdown cut into pieces that render alone as they do in the whole text, so that a reply
// growing at its end re-renders only its last piece.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const MATH_OPEN = /^ {0,3}(\$\$|\\\[)/;
const BLANK = /^[ \t]*$/;
// A line that may continue the block above across a blank line: indented (a list item's or a
// code block's next paragraph), a list item (one list, numbered on), or a table row.
const CONTINUES = /^(?:[ \t]|[-*+] |\d{1,9}[.)]( |$)|\|)/;

type Scan = { fence: string | null; math: string | null };

function step(line: string, scan: Scan): void {
  if (scan.fence !== null) {
    const close = FENCE.exec(line);
    if (
      close &&
      close[1]![0] === scan.fence[0] &&
      close[1]!.length >= scan.fence.length &&
      BLANK.test(line.slice(close[0].length))
    )
      scan.fence = null;
    return;
  }
  if (scan.math !== null) {
    if (line.includes(scan.math)) scan.math = null;
    return;
  }
  const fence = FENCE.exec(line);
  if (fence) {
    scan.fence = fence[1]!;
    return;
  }
  const math = MATH_OPEN.exec(line);
  if (math) {
    const close = math[1] === "$$" ? "$$" : "\\]";
    if (!line.slice(math[0].length).includes(close)) scan.math = close;
  }
}

/**
 * Cuts `text` from `from`, a cut (or 0), on: pushes each finished piece to `pieces` and
 * answers where the last piece, the one still open, starts.
 */
function cutFrom(text: string, from: number, pieces: string[]): number {
  // A cut is made only outside fences and display math, so the scan resumes there afresh.
  const scan: Scan = { fence: null, math: null };
  let pieceStart = from;
  let afterBlank = false;
  let start = from;
  while (start < text.length) {
    const newline = text.indexOf("\n", start);
    const end = newline < 0 ? text.length : newline;
    const line = text.slice(start, end);
    const outside = scan.fence === null && scan.math === null;
    if (BLANK.test(line)) {
      if (outside) afterBlank = true;
    } else {
      // A line still arriving could yet turn out to continue the block above.
      const complete = newline >= 0;
      if (
        outside &&
        afterBlank &&
        complete &&
        start > pieceStart &&
        !CONTINUES.test(line)
      ) {
        pieces.push(text.slice(pieceStart, start));
        pieceStart = start;
      }
      afterBlank = false;
      step(line, scan);
    }
    if (newline < 0) break;
    start = newline + 1;
  }
  return pieceStart;
}

/**
 * The text cut at blank lines outside fenced code and display math, before a whole line that
 * starts a block of its own; the pieces joined give the text back. A cut depends only on the
 * text before it, so appending text changes the last piece alone.
 */
export function splitBlocks(text: string): string[] {
  const pieces: string[] = [];
  const last = cutFrom(text, 0, pieces);
  pieces.push(text.slice(last));
  return pieces;
}

/** A text's pieces as splitBlocks cuts it: the finished ones, as `seal` made them, and the last. */
export type Blocks<T> = { sealed: readonly T[]; last: string };

/**
 * splitBlocks for a text that grows at its end: each call scans from the last cut on, and a
 * finished piece goes through `seal` once. A text that is no continuation starts afresh.
 */
export function makeBlockSplitter<T>(
  seal: (piece: string) => T,
): (text: string) => Blocks<T> {
  let sealed: T[] = [];
  let before = "";
  let cut = 0;
  return (text) => {
    if (text.length < cut || !text.startsWith(before.slice(0, cut))) {
      sealed = [];
      cut = 0;
    }
    const found: string[] = [];
    cut = cutFrom(text, cut, found);
    for (const piece of found) sealed.push(seal(piece));
    before = text;
    return { sealed, last: text.slice(cut) };
  };
}
