import {
  cleanup,
  render,
  screen,
  waitFor,
  within,
} from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type DocumentRecord } from "../ipc";
import { fakeOf } from "../ipc/fake";
import { forgetDoc } from "../pdf";
import { fetchDocs, navigate } from "../store";
import { DOUBLE_CLICK_MS, LibraryView, renamedTitle } from "./LibraryView";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);
vi.mock("../pdf", async (orig) => ({
  ...(await orig<typeof import("../pdf")>()),
  loadDoc: vi.fn(() => new Promise(() => {})),
  forgetDoc: vi.fn(),
}));

const ipc = fakeOf(ipcCommands);

const doc = (id: string, title: string, pages = 12): DocumentRecord => ({
  id,
  title,
  file_name: `${id}.pdf`,
  pages,
  chars: pages * 1000,
  outline: [],
  created_at: Date.UTC(2026, 11, 1),
});

let docs: DocumentRecord[];

async function setup() {
  ipc.docsList.mockImplementation(() => Promise.resolve(docs));
  const user = userEvent.setup();
  render(() => <LibraryView />);
  await waitFor(() => expect(ipc.docsList).toHaveBeenCalled());
  return user;
}

beforeEach(async () => {
  vi.clearAllMocks();
  // The store's list outlives each test: start from an empty one.
  ipc.docsList.mockResolvedValue([]);
  await fetchDocs();
  docs = [doc("a", "Álgebra"), doc("b", "Biologia")];
  navigate({ name: "library" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("renamedTitle", () => {
  const cases: [string, string, string | undefined][] = [
    ["blanks send nothing", "   ", undefined],
    ["the same title sends nothing", " Álgebra ", undefined],
    ["a new title goes untrimmed", "  Álgebra Linear ", "  Álgebra Linear "],
  ];
  for (const [name, typed, sent] of cases) {
    it(name, () => expect(renamedTitle("Álgebra", typed)).toBe(sent));
  }
});

describe("LibraryView", () => {
  it("shows only the drop-or-click button when empty", async () => {
    docs = [];
    await setup();
    expect(
      await screen.findByText("Solte um PDF em qualquer lugar da janela"),
    ).toBeTruthy();
    expect(screen.queryByText(/As sessões de um documento apagado/)).toBeNull();
  });

  it("renames on Enter with the untrimmed text, and Escape sends nothing", async () => {
    const user = await setup();
    await user.dblClick(await screen.findByRole("button", { name: "Álgebra" }));
    const field = screen.getByLabelText("Título") as HTMLInputElement;
    await user.clear(field);
    await user.type(field, " Álgebra Linear {Enter}");
    expect(ipc.docRename).toHaveBeenCalledWith("a", " Álgebra Linear ");

    await user.dblClick(screen.getByRole("button", { name: "Biologia" }));
    await user.type(screen.getByLabelText("Título"), "x{Escape}");
    expect(ipc.docRename).toHaveBeenCalledTimes(1);
    expect(screen.queryByLabelText("Título")).toBeNull();
  });

  // The first click of a double click opened the viewer over the title, which then took the
  // second click: the rename field never showed.
  it("renames on a double click without opening the viewer, and a click opens it", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await setup();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.dblClick(await screen.findByRole("button", { name: "Álgebra" }));
    expect(screen.getByLabelText("Título")).toBeTruthy();
    vi.advanceTimersByTime(2 * DOUBLE_CLICK_MS);
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.keyboard("{Escape}");

    await user.click(screen.getByRole("button", { name: "Biologia" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    vi.advanceTimersByTime(DOUBLE_CLICK_MS);
    const dialog = await screen.findByRole("dialog");
    expect(dialog.getAttribute("aria-label")).toBe("Biologia, página 1");
    await user.click(within(dialog).getByRole("button", { name: "Fechar" }));

    // A second press the system counts as a double click, come after the wait, lands on the
    // viewer: it renames all the same.
    await user.click(screen.getByRole("button", { name: "Biologia" }));
    vi.advanceTimersByTime(DOUBLE_CLICK_MS);
    (await screen.findByRole("dialog")).dispatchEvent(
      new MouseEvent("mousedown", { detail: 2, bubbles: true }),
    );
    expect(screen.getByLabelText("Título")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.keyboard("{Escape}");

    // From the keyboard there is no second click to wait for.
    screen.getByRole("button", { name: "Álgebra" }).focus();
    await user.keyboard("{Enter}");
    expect(screen.getByRole("dialog").getAttribute("aria-label")).toBe(
      "Álgebra, página 1",
    );
  });

  it("arms one delete button at a time and deletes on the second click", async () => {
    const user = await setup();
    const first = await screen.findByRole("button", { name: "Apagar Álgebra" });
    const second = screen.getByRole("button", { name: "Apagar Biologia" });
    await user.click(first);
    expect(first.textContent).toBe("Apagar?");
    expect(first.classList.contains("danger")).toBe(true);
    expect(first.title).toBe("Clique de novo para apagar");
    expect(ipc.docDelete).not.toHaveBeenCalled();

    await user.click(second);
    expect(first.textContent).not.toBe("Apagar?");
    expect(second.textContent).toBe("Apagar?");
    await user.unhover(second);
    expect(second.textContent).not.toBe("Apagar?");

    await user.click(second);
    await user.click(second);
    expect(forgetDoc).toHaveBeenCalledWith("b");
    expect(ipc.docDelete).toHaveBeenCalledWith("b");
  });

  it("opens the viewer once for a route record, when its document is listed", async () => {
    docs = [];
    navigate({ name: "library", doc: "b", page: 12 });
    await setup();
    expect(screen.queryByRole("dialog")).toBeNull();
    docs = [doc("a", "Álgebra"), doc("b", "Biologia", 40)];
    await fetchDocs();
    const dialog = await screen.findByRole("dialog");
    expect(dialog.getAttribute("aria-label")).toBe("Biologia, página 12");

    const user = userEvent.setup();
    await user.click(within(dialog).getByRole("button", { name: "Fechar" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    docs = [...docs, doc("c", "Cálculo")];
    await fetchDocs();
    await screen.findByText("Cálculo");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
