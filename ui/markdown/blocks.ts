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

/** Where a scan stopped: the start of the first line not yet whole, and what it knew there. */
type Resume = {
  start: number;
  pieceStart: number;
  afterBlank: boolean;
  scan: Scan;
};

/**
 * Cuts `text` on from where `at` stopped (a scan of an earlier text this one continues):
 * pushes each finished piece to `pieces` and answers where the scan stops now. The piece that
 * is still open starts at its `pieceStart`.
 */
function cutFrom(text: string, at: Resume, pieces: string[]): Resume {
  const scan: Scan = { ...at.scan };
  let pieceStart = at.pieceStart;
  let afterBlank = at.afterBlank;
  let start = at.start;
  while (start < text.length) {
    const newline = text.indexOf("\n", start);
    // A line still arriving could yet turn out to continue the block above, and is read
    // again once it is whole.
    if (newline < 0) break;
    const line = text.slice(start, newline);
    const outside = scan.fence === null && scan.math === null;
    if (BLANK.test(line)) {
      if (outside) afterBlank = true;
    } else {
      if (
        outside &&
        afterBlank &&
        start > pieceStart &&
        !CONTINUES.test(line)
      ) {
        pieces.push(text.slice(pieceStart, start));
        pieceStart = start;
      }
      afterBlank = false;
      step(line, scan);
    }
    start = newline + 1;
  }
  return { start, pieceStart, afterBlank, scan };
}

const FRESH: Resume = {
  start: 0,
  pieceStart: 0,
  afterBlank: false,
  scan: { fence: null, math: null },
};

/**
 * The text cut at blank lines outside fenced code and display math, before a whole line that
 * starts a block of its own; the pieces joined give the text back. A cut depends only on the
 * text before it, so appending text changes the last piece alone.
 */
export function splitBlocks(text: string): string[] {
  const pieces: string[] = [];
  const { pieceStart } = cutFrom(text, FRESH, pieces);
  pieces.push(text.slice(pieceStart));
  return pieces;
}

/** A text's pieces as splitBlocks cuts it: the finished ones, as `seal` made them, and the last. */
export type Blocks<T> = { sealed: readonly T[]; last: string };

/**
 * splitBlocks for a text that grows at its end: each call scans on from the first line the last
 * one had not seen whole, and a finished piece goes through `seal` once. A text that is no
 * continuation starts afresh.
 */
export function makeBlockSplitter<T>(
  seal: (piece: string) => T,
): (text: string) => Blocks<T> {
  let sealed: T[] = [];
  let before = "";
  let at = FRESH;
  return (text) => {
    // The scan resumes only on a text that continues the last one; any other (rarely: a
    // reply block that began hides its opening) is read afresh.
    if (!text.startsWith(before)) {
      sealed = [];
      at = FRESH;
    }
    const found: string[] = [];
    at = cutFrom(text, at, found);
    for (const piece of found) sealed.push(seal(piece));
    before = text;
    return { sealed, last: text.slice(at.pieceStart) };
  };
}
