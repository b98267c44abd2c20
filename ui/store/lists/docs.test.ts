import { beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type DocumentRecord } from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import { importPdf } from "../../pdf";
import { currentRoute } from "../nav/router";
import { importPdfs, importState, setImportState } from "./docs";
import { chosenMaterial, setChosenMaterial } from "./lists";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);
vi.mock("../../pdf", () => ({ importPdf: vi.fn() }));

const record = (name: string): DocumentRecord => ({
  id: name,
  title: name,
  file_name: name,
  pages: 1,
  chars: 100,
  outline: [],
  created_at: 1,
});

const file = (name: string, type = "") => new File(["x"], name, { type });

describe("importPdfs", () => {
  beforeEach(() => {
    vi.clearAllMocks();
    setImportState(null);
    setChosenMaterial(null);
    vi.mocked(importPdf).mockImplementation((f) =>
      Promise.resolve(record(f.name)),
    );
  });

  it("imports only the PDFs of a mixed drop, in order, then opens home with the last", async () => {
    await importPdfs([
      file("notas.txt", "text/plain"),
      file("a.pdf", "application/pdf"),
      file("Notas.PDF"),
    ]);
    expect(vi.mocked(importPdf).mock.calls.map(([f]) => f.name)).toEqual([
      "a.pdf",
      "Notas.PDF",
    ]);
    expect(importState()).toBeNull();
    expect(chosenMaterial()?.id).toBe("Notas.PDF");
    expect(currentRoute()).toEqual({ name: "home" });
    expect(fakeOf(ipcCommands).docsList).toHaveBeenCalled();
  });

  it("does nothing without a PDF", async () => {
    await importPdfs([file("a.txt")]);
    expect(importPdf).not.toHaveBeenCalled();
    expect(importState()).toBeNull();
  });

  it("refuses a second import while one runs", async () => {
    const first = deferred<DocumentRecord>();
    vi.mocked(importPdf).mockReturnValueOnce(first.promise);
    const running = importPdfs([file("a.pdf")]);
    await importPdfs([file("b.pdf")]);
    first.resolve(record("a.pdf"));
    await running;
    expect(vi.mocked(importPdf).mock.calls.map(([f]) => f.name)).toEqual([
      "a.pdf",
    ]);
  });

  it("stops at the 2nd of 3 files, shows its error and stays refused until closed", async () => {
    vi.mocked(importPdf)
      .mockResolvedValueOnce(record("a.pdf"))
      .mockRejectedValueOnce(new Error("Invalid PDF structure."));
    await importPdfs([file("a.pdf"), file("b.pdf"), file("c.pdf")]);
    expect(importPdf).toHaveBeenCalledTimes(2);
    expect(importState()).toEqual({
      name: "b.pdf",
      page: 0,
      pages: 0,
      error: "Não consegui ler b.pdf: Invalid PDF structure.",
    });
    expect(chosenMaterial()).toBeNull();

    await importPdfs([file("d.pdf")]);
    expect(importPdf).toHaveBeenCalledTimes(2);
    setImportState(null);
    await importPdfs([file("d.pdf")]);
    expect(importPdf).toHaveBeenCalledTimes(3);
  });

  it("copies progress into the state", async () => {
    const seen: unknown[] = [];
    vi.mocked(importPdf).mockImplementation((f, onProgress) => {
      seen.push(importState());
      onProgress({ name: f.name, page: 4, pages: 9 });
      seen.push(importState());
      return Promise.resolve(record(f.name));
    });
    await importPdfs([file("a.pdf")]);
    expect(seen).toEqual([
      { name: "a.pdf", page: 0, pages: 0 },
      { name: "a.pdf", page: 4, pages: 9 },
    ]);
  });
});
