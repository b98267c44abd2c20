import { createRenderEffect } from "solid-js";
import {
  readFont,
  readMotion,
  readSize,
  readSpacing,
  readWidth,
} from "../store";
import { quietly } from "../core";

// How the tutor's lessons read: size, face, column width and line spacing,
// and whether the interface moves. Kept in local storage, applied to the root.

export const READING_SIZES = [90, 100, 110, 120, 135] as const;

export type ReadingFontId = "sans" | "serif" | "legible" | "dyslexic";

export type ReadingFont = {
  id: ReadingFontId;
  label: string;
  hint: string;
  family: string;
};

export const READING_FONTS: readonly ReadingFont[] = [
  {
    id: "sans",
    label: "Padrão",
    hint: "Manrope, a fonte do app",
    family: "var(--font)",
  },
  {
    id: "serif",
    label: "Serifada",
    hint: "Literata, feita para leitura longa",
    family: '"Literata Variable", Georgia, serif',
  },
  {
    id: "legible",
    label: "Alta legibilidade",
    hint: "Atkinson Hyperlegible: letras que não se confundem",
    family: '"Atkinson Hyperlegible", var(--font)',
  },
  {
    id: "dyslexic",
    label: "Dislexia",
    hint: "OpenDyslexic: base pesada que ancora cada letra",
    family: '"OpenDyslexic", var(--font)',
  },
];

export type ReadingWidth = "narrow" | "normal" | "wide";
export const READING_WIDTHS: Readonly<Record<ReadingWidth, number>> = {
  narrow: 620,
  normal: 720,
  wide: 880,
};

export type ReadingSpacing = "compact" | "normal" | "airy";
export const READING_SPACINGS: Readonly<Record<ReadingSpacing, number>> = {
  compact: 1.5,
  normal: 1.7,
  airy: 1.95,
};

// Each sheet is an asset of its own; the interface face needs none.
export const READING_FONT_LOADERS: Readonly<
  Record<ReadingFontId, readonly (() => Promise<unknown>)[]>
> = {
  sans: [],
  serif: [() => import("./fonts/literata.css")],
  legible: [
    () => import("./fonts/atkinson/400.css"),
    () => import("./fonts/atkinson/700.css"),
  ],
  dyslexic: [
    () => import("./fonts/opendyslexic/400.css"),
    () => import("./fonts/opendyslexic/700.css"),
  ],
};

const started = new Set<ReadingFontId>();

function isFontId(id: string): id is ReadingFontId {
  return READING_FONTS.some((font) => font.id === id);
}

/** Starts fetching a font's sheets, once; a sheet that fails is ignored. */
export function loadReadingFont(id: string): void {
  if (!isFontId(id) || started.has(id)) return;
  started.add(id);
  for (const load of READING_FONT_LOADERS[id]) {
    void quietly(load(), "the family list falls back to its next font");
  }
}

/** The font-family list of a reading font (the interface font for an unknown id). */
export function readingFontFamily(id: string): string {
  return (READING_FONTS.find((font) => font.id === id) ?? READING_FONTS[0]!)
    .family;
}

// A stored value the reading tab cannot produce (edited by hand, or left by
// another build) reads as the default.
export const currentReadSize = (): number =>
  (READING_SIZES as readonly number[]).includes(readSize()) ? readSize() : 100;

export const currentReadFont = (): ReadingFontId => {
  const id = readFont();
  return isFontId(id) ? id : "sans";
};

export const currentReadWidth = (): ReadingWidth => {
  const width = readWidth();
  return Object.hasOwn(READING_WIDTHS, width)
    ? (width as ReadingWidth)
    : "normal";
};

export const currentReadSpacing = (): ReadingSpacing => {
  const spacing = readSpacing();
  return Object.hasOwn(READING_SPACINGS, spacing)
    ? (spacing as ReadingSpacing)
    : "normal";
};

export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

/** The learner's choice or the system's request, as it is at this moment. */
export function motionReduced(): boolean {
  return (
    readMotion() === "reduce" ||
    (typeof matchMedia === "function" &&
      matchMedia(REDUCED_MOTION_QUERY).matches)
  );
}

/**
 * Writes the reading preferences onto the root element now and whenever one
 * changes. The shell starts it before its first render.
 */
export function applyReadingPrefs(): void {
  createRenderEffect(() => {
    const font = currentReadFont();
    loadReadingFont(font);
    const root = document.documentElement;
    root.style.setProperty("--read-scale", String(currentReadSize() / 100));
    root.style.setProperty("--read-font", readingFontFamily(font));
    root.style.setProperty(
      "--read-w",
      `${READING_WIDTHS[currentReadWidth()]}px`,
    );
    root.style.setProperty(
      "--read-lh",
      String(READING_SPACINGS[currentReadSpacing()]),
    );
    root.toggleAttribute("data-reduce-motion", readMotion() === "reduce");
  });
}
