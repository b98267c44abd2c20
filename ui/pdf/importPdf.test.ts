// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands } from "../ipc";
import { fakeOf } from "../ipc/fake";
import { importPdf, looksScanned, type ImportProgress } from "./importPdf";
import { closePdf, openPdf } from "./library";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);
vi.mock("./library", () => ({ openPdf: vi.fn(), closePdf: vi.fn() }));

function fakeDoc(pages: number, title?: string) {
  return {
    numPages: pages,
    getPage: (n: number) =>
      Promise.resolve({
        getTextContent: () =>
          Promise.resolve({
            items: [
              {
                str: `página ${n}`,
                transform: [1, 0, 0, 1, 0, 700],
                height: 12,
              },
            ],
          }),
        cleanup: () => {},
      }),
    getMetadata: () => Promise.resolve({ info: { Title: title } }),
    getOutline: () => Promise.resolve(null),
  };
}

const file = (name: string, bytes = [37, 80, 68, 70]) =>
  new File([new Uint8Array(bytes)], name, { type: "application/pdf" });

describe("importPdf", () => {
  beforeEach(() => {
    vi.clearAllMocks();
    fakeOf(ipcCommands).docCreate.mockResolvedValue({
      id: "d1",
      title: "t",
      file_name: "a.pdf",
      pages: 9,
      chars: 90,
      outline: [],
      created_at: 1,
    });
  });

  it("reports progress after pages 1, 4, 8 and 9, then stores text and original bytes", async () => {
    vi.mocked(openPdf).mockResolvedValue(fakeDoc(9, "Cálculo I") as never);
    const seen: ImportProgress[] = [];
    await importPdf(file("a.pdf", [1, 2, 3]), (p) => seen.push(p));
    expect(seen.map((p) => p.page)).toEqual([1, 4, 8, 9]);
    expect(seen[0]).toEqual({ name: "a.pdf", page: 1, pages: 9 });
    const input = fakeOf(ipcCommands).docCreate.mock.calls[0]![0];
    expect(input.title).toBe("Cálculo I");
    expect(input.file_name).toBe("a.pdf");
    expect((input.pages as string[])[8]).toBe("página 9");
    expect(input.outline).toEqual([]);
    const [id, bytes] = fakeOf(ipcCommands).docFilePut.mock.calls[0]!;
    expect(id).toBe("d1");
    expect([...bytes]).toEqual([1, 2, 3]);
    // pdf.js got a copy, so the bytes sent are still whole.
    expect(vi.mocked(openPdf).mock.calls[0]![0]).not.toBe(bytes);
    expect(closePdf).toHaveBeenCalledTimes(1);
  });

  it("asks for the next page before it reports the one read", async () => {
    const doc = fakeDoc(3);
    const asked: string[] = [];
    const getPage = doc.getPage;
    doc.getPage = (n: number) => {
      asked.push(`page ${n}`);
      return getPage(n);
    };
    vi.mocked(openPdf).mockResolvedValue(doc as never);
    await importPdf(file("a.pdf"), (p) => asked.push(`shown ${p.page}`));
    expect(asked).toEqual(["page 1", "page 2", "shown 1", "page 3", "shown 3"]);
  });

  it("fails with the page that could not be read, and closes the document", async () => {
    const doc = fakeDoc(5);
    const getPage = doc.getPage;
    doc.getPage = (n: number) =>
      n === 3 ? Promise.reject(new Error("página danificada")) : getPage(n);
    vi.mocked(openPdf).mockResolvedValue(doc as never);
    await expect(importPdf(file("a.pdf"), () => {})).rejects.toThrow(
      "página danificada",
    );
    expect(closePdf).toHaveBeenCalledTimes(1);
    expect(fakeOf(ipcCommands).docCreate).not.toHaveBeenCalled();
  });

  it("closes the document when storing fails", async () => {
    vi.mocked(openPdf).mockResolvedValue(fakeDoc(1) as never);
    fakeOf(ipcCommands).docCreate.mockRejectedValue(new Error("disco cheio"));
    await expect(importPdf(file("a.pdf"), () => {})).rejects.toThrow(
      "disco cheio",
    );
    expect(closePdf).toHaveBeenCalledTimes(1);
    expect(fakeOf(ipcCommands).docFilePut).not.toHaveBeenCalled();
  });
});

describe("looksScanned", () => {
  it.each([
    ["10 pages with 300 characters", 10, 300, true],
    ["10 pages with 400 characters", 10, 400, false],
    ["no pages", 0, 0, false],
  ])("%s", (_, pages, chars, scanned) => {
    expect(looksScanned({ pages, chars })).toBe(scanned);
  });
});
