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
 * The text cut at blank lines outside fenced code and display math, before a whole line that
 * starts a block of its own; the pieces joined give the text back. A cut depends only on the
 * text before it, so appending text changes the last piece alone.
 */
export function splitBlocks(text: string): string[] {
  const pieces: string[] = [];
  const scan: Scan = { fence: null, math: null };
  let pieceStart = 0;
  let afterBlank = false;
  let start = 0;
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
  pieces.push(text.slice(pieceStart));
  return pieces;
}
