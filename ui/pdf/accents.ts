// Classic TeX fonts (OT1 encoding: LaTeX without T1, Texinfo) draw an accent as a glyph of its
// own over its letter, and pdf.js reports it as a spacing character: "Introdu¸c˜ao". Such text
// can be neither searched nor read, so each accent is folded into its letter.

/** Spacing accents as pdf.js reports them, with the combining mark each stands for. */
const SPACING_ACCENTS: ReadonlyMap<string, string> = new Map([
  ["\u00B4", "\u0301"], // ´ acute
  ["\u02CA", "\u0301"], // ˊ modifier acute
  ["\u0060", "\u0300"], // ` grave, the name TeX fonts give it
  ["\u02CB", "\u0300"], // ˋ modifier grave
  ["\u02DC", "\u0303"], // ˜ small tilde
  ["\u02C6", "\u0302"], // ˆ modifier circumflex
  ["\u00A8", "\u0308"], // ¨ dieresis
  ["\u00B8", "\u0327"], // ¸ cedilla
  ["\u02D8", "\u0306"], // ˘ breve
  ["\u02C7", "\u030C"], // ˇ caron
  ["\u02DA", "\u030A"], // ˚ ring
  ["\u00AF", "\u0304"], // ¯ macron
  ["\u02D9", "\u0307"], // ˙ dot
  ["\u02DD", "\u030B"], // ˝ double acute
  ["\u02DB", "\u0328"], // ˛ ogonek
]);

/** The ASCII grave is also a quote in code; it is folded only into the letter after it. */
const BEFORE_ONLY = new Set(["\u0060"]);

/** TeX puts its accents on the dotless i and j. */
const DOTTED: Readonly<Record<string, string>> = {
  "\u0131": "i",
  "\u0237": "j",
};

const ANY_ACCENT = new RegExp(`[${[...SPACING_ACCENTS.keys()].join("")}]`, "u");

export function isSpacingAccent(char: string | undefined): boolean {
  return char !== undefined && SPACING_ACCENTS.has(char);
}

/** The precomposed letter of `letter` under `accent`, or undefined when there is none. */
export function composeAccent(
  letter: string | undefined,
  accent: string | undefined,
): string | undefined {
  if (letter === undefined || accent === undefined) return undefined;
  const mark = SPACING_ACCENTS.get(accent);
  if (mark === undefined || !/^\p{L}$/u.test(letter)) return undefined;
  const composed = ((DOTTED[letter] ?? letter) + mark).normalize("NFC");
  return [...composed].length === 1 ? composed : undefined;
}

/**
 * Folds every spacing accent into the letter beside it. TeX writes the accent before its
 * letter, so that is tried first; one written after its letter (a cedilla drawn back under it)
 * is folded when nothing follows that takes it. Text without spacing accents comes back as it
 * was; text with them is also brought to NFC.
 */
export function foldAccents(text: string): string {
  if (!ANY_ACCENT.test(text)) return text;
  const chars = [...text];
  const out: string[] = [];
  for (let i = 0; i < chars.length; i++) {
    const char = chars[i]!;
    if (!isSpacingAccent(char)) {
      out.push(char);
      continue;
    }
    const before = composeAccent(chars[i + 1], char);
    if (before !== undefined) {
      out.push(before);
      i += 1;
      continue;
    }
    const after = BEFORE_ONLY.has(char)
      ? undefined
      : composeAccent(out[out.length - 1], char);
    if (after !== undefined) out[out.length - 1] = after;
    else out.push(char);
  }
  return out.join("").normalize("NFC");
}
