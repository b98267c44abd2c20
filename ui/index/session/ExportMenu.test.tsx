import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type Session } from "../../ipc";
import { fakeOf } from "../../ipc/fake";
import { setGraphData } from "../../store/lists/lists";
import { ExportMenu } from "./ExportMenu";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const session = {
  id: "s1",
  title: "Minha sessão",
  goal: "g",
  plan: null,
  created_at: 0,
  subject: null,
} as unknown as Session;

function setup() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(() => <ExportMenu session={session} messages={[]} />);
  const pill = screen.getByTitle("Exportar a sessão");
  const exportMarkdown = async () => {
    await user.click(pill);
    await user.click(screen.getByText("Markdown"));
    await vi.advanceTimersByTimeAsync(0);
  };
  return { user, pill, exportMarkdown };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  setGraphData({
    nodes: [
      { id: "a", label: "A", statement: "sa", session_id: "s1", created_at: 0 },
      { id: "b", label: "B", statement: "sb", session_id: "s2", created_at: 0 },
    ],
    edges: [],
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("ExportMenu", () => {
  it("saves the document under the title and shows the short path for 6 s", async () => {
    ipc.exportSave.mockResolvedValue("/home/ana/Downloads/Minha sessão.md");
    const { pill, exportMarkdown } = setup();
    expect(pill.getAttribute("aria-expanded")).toBe("false");
    await exportMarkdown();
    expect(screen.queryByRole("menu")).toBeNull();
    const [name, content] = ipc.exportSave.mock.calls[0]!;
    expect(name).toBe("Minha sessão.md");
    // Only the ideas first learned in this session.
    expect(content).toContain("- **A:** sa");
    expect(content).not.toContain("sb");
    expect(screen.getByRole("status").textContent).toBe(
      "Salvo em Downloads/Minha sessão.md",
    );
    await vi.advanceTimersByTimeAsync(5900);
    expect(screen.queryByRole("status")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("keeps a failure until the next export, which clears it", async () => {
    ipc.exportSave.mockRejectedValueOnce(new Error("Permission denied"));
    const { exportMarkdown } = setup();
    await exportMarkdown();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("Permission denied");
    expect(alert.className).toContain("error");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(screen.getByRole("alert")).toBeTruthy();
    ipc.exportSave.mockResolvedValueOnce("/tmp/Downloads/Minha sessão (2).md");
    await exportMarkdown();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe(
      "Salvo em Downloads/Minha sessão (2).md",
    );
  });

  it("prints through the webview and closes the menu", async () => {
    const print = vi.fn();
    vi.stubGlobal("print", print);
    const { user, pill } = setup();
    await user.click(pill);
    expect(pill.getAttribute("aria-expanded")).toBe("true");
    await user.click(screen.getByText("Imprimir ou PDF"));
    expect(print).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
