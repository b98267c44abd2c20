// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { readDroppedFile } from "../../ipc";
import { readKept } from "./fileDrop";

vi.mock("../../ipc", async (orig) => ({
  ...(await orig<typeof import("../../ipc")>()),
  readDroppedFile: vi.fn(),
}));

const TOO_LARGE = "o arquivo passa de 1 GB, grande demais para importar.";

describe("readKept", () => {
  beforeEach(() => vi.clearAllMocks());

  // A dropped file the shell refused to read was left out without a word.
  it("keeps a file the shell cannot read as one whose import fails with its reason", async () => {
    vi.mocked(readDroppedFile).mockImplementation((token) =>
      token === "grande"
        ? Promise.reject(new Error(TOO_LARGE))
        : Promise.resolve(new Uint8Array([37, 80]).buffer),
    );
    const files = await readKept([
      { token: "notas", name: "notas.txt", size: 2 },
      { token: "a", name: "a.pdf", size: 2 },
      { token: "grande", name: "enorme.pdf", size: 2 ** 31 },
      { token: "c", name: "c.pdf", size: 2 },
    ]);
    expect(files.map((f) => f.name)).toEqual(["a.pdf", "enorme.pdf"]);
    expect([...new Uint8Array(await files[0]!.arrayBuffer())]).toEqual([
      37, 80,
    ]);
    await expect(files[1]!.arrayBuffer()).rejects.toThrow(TOO_LARGE);
    // The import stops at the unreadable file, so the ones after it are not read.
    expect(vi.mocked(readDroppedFile).mock.calls.map(([t]) => t)).toEqual([
      "a",
      "grande",
    ]);
  });
});
