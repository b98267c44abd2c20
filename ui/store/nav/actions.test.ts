import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Session } from "../../ipc";
import { fakeOf } from "../../ipc/fake";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

let ipc: ReturnType<typeof fakeOf>;
let store: typeof import("../index");
let trash: typeof import("../lists/trash");

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  localStorage.clear();
  ipc = fakeOf((await import("../../ipc")).ipcCommands);
  store = await import("../index");
  trash = await import("../lists/trash");
});

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("openSettings", () => {
  it("opens at the given tab and remembers it", () => {
    store.openSettings("reading");
    expect(store.currentRoute()).toEqual({ name: "settings" });
    expect(store.settingsTab()).toBe("reading");
    expect(localStorage.getItem("zw.settings.tab")).toBe('"reading"');
  });

  it("opens at the last tab used when none or an empty one is given", () => {
    store.openSettings("reading");
    store.navigate({ name: "home" });
    store.openSettings();
    expect(store.settingsTab()).toBe("reading");
    store.openSettings("");
    expect(store.settingsTab()).toBe("reading");
    expect(store.currentRoute()).toEqual({ name: "settings" });
  });
});

describe("goHome", () => {
  it("goes home and focuses the goal box at the next frame", () => {
    store.navigate({ name: "graph" });
    store.goHome();
    expect(store.currentRoute()).toEqual({ name: "home" });
    // The home screen is only built by the navigation; its box comes afterwards.
    document.body.innerHTML = '<textarea id="goal-input"></textarea>';
    expect(document.activeElement?.id).not.toBe("goal-input");
    vi.advanceTimersToNextFrame();
    expect(document.activeElement?.id).toBe("goal-input");
  });

  it("does nothing more when there is no goal box", () => {
    store.goHome();
    expect(() => vi.advanceTimersToNextFrame()).not.toThrow();
  });
});

describe("undoTrash", () => {
  const session = { id: "s1", title: "Limites" } as Session;

  it("does nothing without a pending trash", async () => {
    await store.undoTrash();
    expect(ipc.sessionRestore).not.toHaveBeenCalled();
  });

  it("stops the final delete, restores, reloads and reopens an open session", async () => {
    const finalize = vi.fn();
    const timer = window.setTimeout(finalize, store.TRASH_UNDO_MS);
    trash.setPendingTrash({ session, wasOpen: true, timer });
    await store.undoTrash();
    expect(store.pendingTrash()).toBeNull();
    expect(ipc.sessionRestore).toHaveBeenCalledWith("s1");
    expect(ipc.sessionsList).toHaveBeenCalledTimes(1);
    expect(store.currentRoute()).toEqual({ name: "session", id: "s1" });
    vi.advanceTimersByTime(store.TRASH_UNDO_MS);
    expect(finalize).not.toHaveBeenCalled();
  });

  it("leaves the route alone for a session that was not open, and rejects on failure", async () => {
    trash.setPendingTrash({
      session,
      wasOpen: false,
      timer: window.setTimeout(() => {}, 1),
    });
    ipc.sessionRestore.mockRejectedValueOnce(new Error("database is locked"));
    await expect(store.undoTrash()).rejects.toThrow("database is locked");
    expect(store.pendingTrash()).toBeNull();
    expect(store.currentRoute()).toEqual({ name: "home" });
  });
});
