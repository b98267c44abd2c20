import { createEffect, createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { importPdf, reportsProgress, type ImportProgress } from "../../pdf";
import {
  importPdfs,
  importState,
  PROGRESS_SHOWN_MS,
  setImportState,
} from "./docs";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);
vi.mock("../../pdf", async (orig) => ({
  ...(await orig<typeof import("../../pdf")>()),
  importPdf: vi.fn(),
}));

const PAGE_MS = 3;

/** Reads `pages` pages at PAGE_MS each, reporting as the real import does; fails after `failAfter`. */
function reading(pages: number, failAfter?: number) {
  return async (file: File, onProgress: (p: ImportProgress) => void) => {
    for (let n = 1; n <= pages; n++) {
      await vi.advanceTimersByTimeAsync(PAGE_MS);
      if (reportsProgress(n, pages))
        onProgress({ name: file.name, page: n, pages });
      if (n === failAfter) throw new Error("Invalid PDF structure.");
    }
    return {
      id: "d",
      title: file.name,
      file_name: file.name,
      pages,
      chars: 100,
      outline: [],
      created_at: 1,
    };
  };
}

let shown: { at: number; state: ImportProgress | null }[] = [];
let dispose = () => {};

beforeEach(() => {
  vi.useFakeTimers();
  setImportState(null);
  shown = [];
  createRoot((done) => {
    dispose = done;
    createEffect(() =>
      shown.push({ at: performance.now(), state: importState() }),
    );
  });
});

afterEach(() => {
  dispose();
  vi.useRealTimers();
});

describe("import progress in the toast", () => {
  it("follows a fast read a few times a second, with its first and last pages", async () => {
    vi.mocked(importPdf).mockImplementation(reading(300));
    await importPdfs([new File(["x"], "livro.pdf")]);
    await vi.advanceTimersByTimeAsync(5 * PROGRESS_SHOWN_MS);

    const progress = shown.filter((s) => s.state && s.state.pages > 0);
    expect(progress[0]!.state!.page).toBe(1);
    expect(progress.at(-1)!.state!.page).toBe(300);
    const pages = progress.map((s) => s.state!.page);
    expect(pages).toEqual([...pages].sort((a, b) => a - b));
    // 900 ms of reading: a handful of updates, not the 76 the reader reports.
    expect(progress.length).toBeLessThan(10);
    for (let i = 1; i < progress.length - 1; i++)
      expect(progress[i]!.at - progress[i - 1]!.at).toBeGreaterThanOrEqual(
        PROGRESS_SHOWN_MS,
      );
    expect(shown.at(-1)!.state).toBeNull();
  });

  it("never lets a waiting page cover the error that followed it", async () => {
    vi.mocked(importPdf).mockImplementation(reading(40, 8));
    await importPdfs([new File(["x"], "ruim.pdf")]);
    await vi.advanceTimersByTimeAsync(5 * PROGRESS_SHOWN_MS);
    expect(importState()).toEqual({
      name: "ruim.pdf",
      page: 0,
      pages: 0,
      error: "Não consegui ler ruim.pdf: Invalid PDF structure.",
    });
  });
});
