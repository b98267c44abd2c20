export const ZOOM_STEPS = [0.75, 1, 1.25, 1.5, 2, 2.5] as const;
export const ZOOM_MIN = ZOOM_STEPS[0];
export const ZOOM_MAX = ZOOM_STEPS[ZOOM_STEPS.length - 1]!;

// An A4 page at zoom 2.5 and pixel ratio 2 is near 47 Mpx, which the webview may refuse to
// allocate: above this area the ratio comes down instead.
export const CANVAS_MAX_PIXELS = 24_000_000;

export function clampPage(page: number, pages: number): number {
  return Math.min(Math.max(1, Math.trunc(page)), Math.max(1, pages));
}

/** The page a typed page field asks for, or undefined to stay (no number, or 0). */
export function pageFromField(text: string, pages: number): number | undefined {
  const match = /^\s*(-?\d+)/.exec(text);
  if (!match) return undefined;
  const asked = Number.parseInt(match[1]!, 10);
  if (asked === 0) return undefined;
  return clampPage(asked, pages);
}

/** The next zoom step up (+1) or down (−1), staying at the ends. */
export function stepZoom(zoom: number, direction: 1 | -1): number {
  const at = ZOOM_STEPS.indexOf(zoom as (typeof ZOOM_STEPS)[number]);
  const next = Math.min(Math.max(0, at + direction), ZOOM_STEPS.length - 1);
  return ZOOM_STEPS[next]!;
}

/** Scale and pixel ratio of a page render fitted to the stage's width. */
export function renderSize(
  stageWidth: number,
  pageWidth: number,
  pageHeight: number,
  zoom: number,
  devicePixelRatio: number,
): { scale: number; ratio: number; width: number; height: number } {
  const fit = Math.max(0.2, (stageWidth - 48) / pageWidth);
  const scale = fit * zoom;
  const width = pageWidth * scale;
  const height = pageHeight * scale;
  let ratio = Math.min(devicePixelRatio || 1, 2);
  const area = width * height * ratio * ratio;
  if (area > CANVAS_MAX_PIXELS)
    ratio = Math.sqrt(CANVAS_MAX_PIXELS / (width * height));
  return { scale, ratio, width, height };
}
