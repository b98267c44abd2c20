import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const sheets = vi.hoisted(() => ({ fetched: [] as string[] }));

vi.mock("./fonts/literata.css", () => {
  sheets.fetched.push("literata");
  return {};
});
vi.mock("./fonts/atkinson/400.css", () => {
  sheets.fetched.push("atkinson 400");
  return {};
});
vi.mock("./fonts/atkinson/700.css", () => {
  sheets.fetched.push("atkinson 700");
  return {};
});
vi.mock("./fonts/opendyslexic/400.css", () => {
  sheets.fetched.push("opendyslexic 400");
  return {};
});
vi.mock("./fonts/opendyslexic/700.css", () => {
  throw new Error("the sheet did not load");
});

type Prefs = typeof import("./prefs");
type Store = typeof import("../store");

// The preferences are read from local storage when the store loads, so each
// test loads its own copy after setting storage up.
async function load(stored: Record<string, unknown> = {}) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) {
    localStorage.setItem(`zw.read.${key}`, JSON.stringify(value));
  }
  vi.resetModules();
  const store: Store = await import("../store");
  const prefs: Prefs = await import("./prefs");
  const { createRoot } = await import("solid-js"); // the copy the fresh modules use
  const dispose = createRoot((dispose) => {
    prefs.applyReadingPrefs();
    return dispose;
  });
  return { store, prefs, dispose };
}

const root = document.documentElement;
const property = (name: string) => root.style.getPropertyValue(name);
const applied = () => ({
  scale: property("--read-scale"),
  font: property("--read-font"),
  width: property("--read-w"),
  lineHeight: property("--read-lh"),
  reduced: root.hasAttribute("data-reduce-motion"),
});

beforeEach(() => {
  sheets.fetched = [];
  root.removeAttribute("style");
  root.removeAttribute("data-reduce-motion");
});

afterEach(() => localStorage.clear());

describe("applyReadingPrefs", () => {
  it("writes the defaults at once, with no reduce-motion attribute", async () => {
    const { dispose } = await load();
    expect(applied()).toEqual({
      scale: "1",
      font: "var(--font)",
      width: "720px",
      lineHeight: "1.7",
      reduced: false,
    });
    expect(sheets.fetched).toEqual([]);
    dispose();
  });

  it("follows every change, and stops when disposed", async () => {
    const { store, dispose } = await load();
    store.setReadSize(135);
    store.setReadFont("serif");
    store.setReadWidth("wide");
    store.setReadSpacing("airy");
    store.setReadMotion("reduce");
    expect(applied()).toEqual({
      scale: "1.35",
      font: '"Literata Variable", Georgia, serif',
      width: "880px",
      lineHeight: "1.95",
      reduced: true,
    });
    store.setReadMotion("system");
    expect(root.hasAttribute("data-reduce-motion")).toBe(false);

    dispose();
    store.setReadSize(90);
    expect(property("--read-scale")).toBe("1.35");
  });

  it("applies stored choices before anything renders", async () => {
    const { dispose } = await load({
      size: 110,
      font: "legible",
      motion: "reduce",
    });
    expect(applied()).toMatchObject({
      scale: "1.1",
      font: '"Atkinson Hyperlegible", var(--font)',
      reduced: true,
    });
    await vi.waitFor(() =>
      expect(sheets.fetched).toEqual(["atkinson 400", "atkinson 700"]),
    );
    dispose();
  });

  it.each([
    ["a size off the list", { size: 105 }],
    ["an unknown font", { font: "comic" }],
    ["an unknown width", { width: "huge" }],
    ["an unknown spacing", { spacing: "double" }],
    ["a value of another type", { size: "135", width: 3 }],
  ])("reads %s as the default", async (_, stored) => {
    const { dispose } = await load(stored);
    expect(applied()).toEqual({
      scale: "1",
      font: "var(--font)",
      width: "720px",
      lineHeight: "1.7",
      reduced: false,
    });
    dispose();
  });
});

describe("loadReadingFont", () => {
  it("fetches a font's sheets once however often it is chosen, and ignores a failed one", async () => {
    const { store, prefs, dispose } = await load();
    store.setReadFont("dyslexic");
    store.setReadFont("sans");
    store.setReadFont("dyslexic");
    prefs.loadReadingFont("dyslexic");
    await vi.waitFor(() =>
      expect(sheets.fetched).toEqual(["opendyslexic 400"]),
    );
    expect(property("--read-font")).toBe('"OpenDyslexic", var(--font)');
    prefs.loadReadingFont("unknown");
    dispose();
  });
});

describe("motionReduced", () => {
  it("is the learner's choice or the system's request, at each call", async () => {
    let systemAsks = false;
    vi.stubGlobal("matchMedia", (query: string) => ({
      matches: query === "(prefers-reduced-motion: reduce)" && systemAsks,
    }));
    const { store, prefs, dispose } = await load();
    expect(prefs.motionReduced()).toBe(false);
    systemAsks = true;
    expect(prefs.motionReduced()).toBe(true);
    systemAsks = false;
    store.setReadMotion("reduce");
    expect(prefs.motionReduced()).toBe(true);
    dispose();
  });
});
