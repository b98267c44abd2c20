// Limits on texts count code points: a cut never splits a surrogate pair.

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

/** The first `max` code points of `text`. */
export function cutToCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = 0;
  let count = 0;
  for (const char of text) {
    if (count === max) break;
    end += char.length;
    count++;
  }
  return text.slice(0, end);
}

/** The text of a failed call, as the command gave it. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The text closed by a full stop, unless it already ends with one ("20 de dez."). */
export function withFullStop(text: string): string {
  return text.endsWith(".") ? text : `${text}.`;
}
