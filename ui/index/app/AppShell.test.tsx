import { cleanup, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type Session } from "../../ipc";
import { fakeOf, reviewStatsOf } from "../../ipc/fake";
import {
  currentRoute,
  drawerOpen,
  fetchReviewStats,
  importPdfs,
  navigate,
  pendingTrash,
  setDrawerOpen,
} from "../../store";
import { setCurrentAccount } from "../../store/account/account";
import { setPendingTrash } from "../../store/lists/trash";
import { AppShell } from "./AppShell";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);
vi.mock("../../store", async (orig) => ({
  ...(await orig<typeof import("../../store")>()),
  importPdfs: vi.fn(() => Promise.resolve()),
}));

const ipc = fakeOf(ipcCommands);
const account = { email: "ana@exemplo.com", name: "Ana" };

function setup() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const view = render(() => <AppShell />);
  return { user, ...view };
}

function press(
  key: string,
  init: KeyboardEventInit = {},
  target: EventTarget = document.body,
) {
  const event = new KeyboardEvent("keydown", {
    key,
    bubbles: true,
    cancelable: true,
    ...init,
  });
  target.dispatchEvent(event);
  return event;
}

function drag(type: string, types: string[], files: File[] = []) {
  const event = new Event(type, {
    bubbles: true,
    cancelable: true,
  }) as DragEvent;
  Object.defineProperty(event, "dataTransfer", { value: { types, files } });
  window.dispatchEvent(event);
  return event;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  localStorage.clear();
  // The start-up refresh of the account answers the account already shown.
  ipc.accountGet.mockResolvedValue(account);
  setCurrentAccount(account);
  setDrawerOpen(true);
  setPendingTrash(null);
  navigate({ name: "home" });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("AppShell", () => {
  it("shows only an empty screen that moves the window until the account is known", async () => {
    setCurrentAccount(undefined);
    ipc.accountGet.mockReturnValue(new Promise(() => {}));
    const { container } = setup();
    // The settings and lists answer first; the screen stays empty.
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.settingsGet).toHaveBeenCalled();
    expect(container.children).toHaveLength(1);
    const gate = container.firstElementChild!;
    expect(gate.className).toBe("gate");
    expect(gate.hasAttribute("data-drag-region")).toBe(true);
    expect(gate.childElementCount).toBe(0);
  });

  it("shows the log-in gate while signed out, and the frame at home with an account", () => {
    setCurrentAccount(null);
    const { container } = setup();
    expect(container.querySelector(".login-gate")).not.toBeNull();
    expect(container.querySelector(".app")).toBeNull();

    setCurrentAccount(account);
    expect(container.querySelector(".login-gate")).toBeNull();
    const app = container.querySelector(".app")!;
    expect(
      [...app.children].map(
        (el) => `${el.tagName.toLowerCase()}.${el.classList[0]}`,
      ),
    ).toEqual(["nav.rail", "aside.drawer", "main.stage", "div.toasts"]);
    expect(
      app.querySelector("nav.rail")!.hasAttribute("data-drag-region"),
    ).toBe(true);
    expect(
      screen.getByRole("heading", { name: "O que você quer entender?" }),
    ).toBeTruthy();
  });

  it("starts the loads once at mount, whatever it shows", () => {
    setCurrentAccount(undefined);
    setup();
    expect(ipc.settingsGet).toHaveBeenCalledTimes(1);
    expect(ipc.sessionsList).toHaveBeenCalledTimes(1);
    expect(ipc.docsList).toHaveBeenCalledTimes(1);
    setCurrentAccount(account);
    expect(ipc.sessionsList).toHaveBeenCalledTimes(1);
  });
});

describe("rail", () => {
  const labels = () =>
    [...document.querySelectorAll(".rail button")].map((b) =>
      b.getAttribute("aria-label"),
    );

  it("lists its buttons top to bottom with their labels as titles", () => {
    setup();
    expect(labels()).toEqual([
      "Nivora, novo objetivo",
      "Recolher sessões (Ctrl+B)",
      "Início (Ctrl+N)",
      "Biblioteca de PDFs",
      "Revisar",
      "Grafo de conhecimento",
      "Configurações",
    ]);
    for (const button of document.querySelectorAll(".rail-btn")) {
      expect(button.getAttribute("title")).toBe(
        button.getAttribute("aria-label"),
      );
    }
    expect(document.querySelector(".rail-logo img")!.getAttribute("alt")).toBe(
      "",
    );
    const spacer = document.querySelector(".rail-spacer")!;
    expect(spacer.hasAttribute("data-drag-region")).toBe(true);
    expect(spacer.nextElementSibling!.getAttribute("aria-label")).toBe(
      "Configurações",
    );
  });

  it.each([
    [0, "Revisar", false],
    [3, "Revisar (3 para hoje)", true],
  ])("with %i reviews due reads %s", async (due, label, badge) => {
    setup();
    ipc.reviewStats.mockResolvedValueOnce(reviewStatsOf(due));
    await fetchReviewStats();
    const button = screen.getByRole("button", { name: label });
    expect(button.querySelector(".rail-badge") !== null).toBe(badge);
  });

  it("marks the button of the current screen and navigates", async () => {
    const { user } = setup();
    expect(
      screen.getByRole("button", { name: "Início (Ctrl+N)" }).classList,
    ).toContain("active");
    await user.click(
      screen.getByRole("button", { name: "Grafo de conhecimento" }),
    );
    expect(currentRoute()).toEqual({ name: "graph" });
    expect(
      screen.getByRole("button", { name: "Grafo de conhecimento" }).classList,
    ).toContain("active");
    expect(
      screen.getByRole("button", { name: "Início (Ctrl+N)" }).classList,
    ).not.toContain("active");
    await user.click(
      screen.getByRole("button", { name: "Nivora, novo objetivo" }),
    );
    expect(currentRoute()).toEqual({ name: "home" });
  });
});

describe("stage", () => {
  it("keeps the session screen when only the focus changes, and builds a new one per id", () => {
    setup();
    const shown = () => document.querySelector(".stage > .screen");
    navigate({ name: "session", id: "s1" });
    const first = shown();
    navigate({ name: "session", id: "s1", focus: "m9" });
    expect(shown()).toBe(first);
    navigate({ name: "session", id: "s2" });
    expect(shown()).not.toBe(first);
  });

  it.each([
    [{ name: "settings" } as const, "Configurações"],
    [{ name: "library" } as const, "Biblioteca"],
    [{ name: "review" } as const, "Revisão"],
  ])("fetches the view of %j on first use", async (route, crumb) => {
    setup();
    navigate(route);
    await vi.dynamicImportSettled();
    expect(
      await screen.findByText(crumb, { selector: ".crumb.current" }),
    ).toBeTruthy();
  });
});

describe("shortcuts", () => {
  const trashed = { id: "s1", title: "Limites" } as Session;

  it("Ctrl+B flips the drawer, its rail label and the stored choice", async () => {
    const { user } = setup();
    await user.keyboard("{Control>}b{/Control}");
    expect(drawerOpen()).toBe(false);
    expect(
      screen.getByRole("button", { name: "Mostrar sessões (Ctrl+B)" }),
    ).toBeTruthy();
    expect(document.querySelector(".drawer")!.classList).not.toContain("open");
    expect(localStorage.getItem("zw.drawer.open")).toBe("false");
    await user.keyboard("{Control>}B{/Control}");
    expect(
      screen.getByRole("button", { name: "Recolher sessões (Ctrl+B)" }),
    ).toBeTruthy();
  });

  it("Ctrl+N goes home and focuses the goal box", () => {
    setup();
    navigate({ name: "graph" });
    expect(press("n", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(currentRoute()).toEqual({ name: "home" });
    vi.advanceTimersToNextFrame();
    expect(document.activeElement?.id).toBe("goal-input");
  });

  it.each([
    ["Ctrl+Z on the page", { ctrlKey: true }, "body", true],
    ["Meta+Z on the page", { metaKey: true }, "body", true],
    ["Ctrl+Z in the goal box", { ctrlKey: true }, "goal", false],
    ["Ctrl+Z in an editable element", { ctrlKey: true }, "editable", false],
    ["Ctrl+Shift+Z", { ctrlKey: true, shiftKey: true }, "body", false],
    ["Ctrl+Alt+Z", { ctrlKey: true, altKey: true }, "body", false],
    ["Z alone", {}, "body", false],
  ] as const)(
    "%s restores a pending trash: %s",
    (_name, mods, where, restores) => {
      setup();
      setPendingTrash({
        session: trashed,
        wasOpen: false,
        timer: window.setTimeout(() => {}, 7000),
      });
      const editable = document.createElement("div");
      editable.setAttribute("contenteditable", "");
      const inner = document.createElement("span");
      editable.append(inner);
      document.body.append(editable);
      const target =
        where === "goal"
          ? document.getElementById("goal-input")!
          : where === "editable"
            ? inner
            : document.body;

      const event = press("z", mods, target);
      expect(event.defaultPrevented).toBe(restores);
      expect(ipc.sessionRestore).toHaveBeenCalledTimes(restores ? 1 : 0);
      expect(pendingTrash() === null).toBe(restores);
      editable.remove();
    },
  );

  it("Ctrl+K and Meta+K focus the palette and select its text, from any field", async () => {
    const { user } = setup();
    const field = screen.getByRole("textbox", {
      name: "Buscar ou fazer algo",
    }) as HTMLInputElement;
    await user.type(field, "limite");
    document.getElementById("goal-input")!.focus();
    expect(
      press("k", { ctrlKey: true }, document.activeElement!).defaultPrevented,
    ).toBe(true);
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 6]);
    field.blur();
    expect(press("K", { metaKey: true }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(field);
  });

  // One Ctrl+Z restored a trashed session and also undid a whiteboard stroke:
  // the trash undo must run first and mark the press as used.
  it("takes a Ctrl+Z for a pending trash before a listener added later", () => {
    setup();
    const seen: boolean[] = [];
    const later = (event: KeyboardEvent) => seen.push(event.defaultPrevented);
    window.addEventListener("keydown", later);
    try {
      press("z", { ctrlKey: true });
      setPendingTrash({
        session: trashed,
        wasOpen: false,
        timer: window.setTimeout(() => {}, 7000),
      });
      press("z", { ctrlKey: true });
      expect(seen).toEqual([false, true]);
      expect(ipc.sessionRestore).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", later);
    }
  });

  it("lets Ctrl+Z through when nothing is pending, and other keys always", () => {
    setup();
    expect(press("z", { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(press("j", { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(press("b", { ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(
      false,
    );
    expect(drawerOpen()).toBe(true);
  });

  it("are released when the shell goes", () => {
    const { unmount } = setup();
    unmount();
    expect(press("b", { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(drawerOpen()).toBe(true);
  });
});

describe("file drops", () => {
  const overlay = () => document.querySelector(".drop-overlay");

  it("shows the overlay until every nested enter has had its leave", () => {
    setup();
    expect(drag("dragenter", ["Files"]).defaultPrevented).toBe(true);
    expect(overlay()).not.toBeNull();
    expect(overlay()!.textContent).toContain("Solte para importar");
    expect(overlay()!.textContent).toContain(
      "PDFs vão para a Biblioteca, prontos para estudar.",
    );
    drag("dragenter", ["Files"]);
    drag("dragleave", ["Files"]);
    expect(overlay()).not.toBeNull();
    drag("dragleave", ["Files"]);
    expect(overlay()).toBeNull();
    drag("dragleave", ["Files"]);
    drag("dragenter", ["Files"]);
    expect(overlay()).not.toBeNull();
  });

  it("hands every dropped file, in order, to the import", () => {
    setup();
    const pdf = new File(["%PDF"], "calculo.pdf", { type: "application/pdf" });
    const text = new File(["x"], "notas.txt", { type: "text/plain" });
    drag("dragenter", ["Files"]);
    expect(drag("dragover", ["Files"]).defaultPrevented).toBe(true);
    expect(drag("drop", ["Files"], [pdf, text]).defaultPrevented).toBe(true);
    expect(overlay()).toBeNull();
    expect(importPdfs).toHaveBeenCalledWith([pdf, text]);
  });

  it("leaves drags without files to the page", () => {
    setup();
    expect(drag("dragenter", ["text/plain"]).defaultPrevented).toBe(false);
    expect(drag("dragover", ["text/uri-list"]).defaultPrevented).toBe(false);
    expect(overlay()).toBeNull();
    expect(drag("drop", ["text/plain"]).defaultPrevented).toBe(false);
    expect(importPdfs).not.toHaveBeenCalled();
  });
});
