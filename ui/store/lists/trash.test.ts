import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type Session } from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import { currentRoute, navigate } from "../nav/router";
import {
  finalizeTrash,
  pendingTrash,
  setPendingTrash,
  TRASH_UNDO_MS,
  trashSession,
  undoTrash,
} from "./trash";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const session = (id: string) => ({ id, title: `Título ${id}` }) as Session;
const A = session("a");
const B = session("b");

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  setPendingTrash(null);
  navigate({ name: "home" });
});

afterEach(() => {
  const pending = pendingTrash();
  if (pending) clearTimeout(pending.timer);
  vi.useRealTimers();
});

describe("trashSession", () => {
  it("trashes, leaves an open session for home and keeps it pending for 7 s", async () => {
    navigate({ name: "session", id: "a" });
    await trashSession(A);
    expect(ipc.sessionTrash).toHaveBeenCalledWith("a");
    expect(currentRoute()).toEqual({ name: "home" });
    expect(pendingTrash()).toMatchObject({ session: A, wasOpen: true });
    expect(ipc.sessionsList).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(TRASH_UNDO_MS - 1);
    expect(ipc.sessionDelete).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.sessionDelete).toHaveBeenCalledWith("a");
    expect(pendingTrash()).toBeNull();
    // The lists lose what the delete removed.
    expect(ipc.sessionsList).toHaveBeenCalledTimes(2);
  });

  it("does not leave another screen, and a session not shown is not reopened", async () => {
    navigate({ name: "session", id: "b" });
    await trashSession(A);
    expect(currentRoute()).toEqual({ name: "session", id: "b" });
    expect(pendingTrash()?.wasOpen).toBe(false);
  });

  it("deletes an earlier trash at once when another session is trashed", async () => {
    await trashSession(A);
    const first = pendingTrash()!;
    const trashB = deferred<null>();
    ipc.sessionTrash.mockReturnValueOnce(trashB.promise);
    const second = trashSession(B);
    // A goes before B's trash has even answered.
    expect(ipc.sessionDelete).toHaveBeenCalledWith("a");
    expect(pendingTrash()).toBeNull();
    trashB.resolve(null);
    await second;
    expect(pendingTrash()?.session).toBe(B);
    expect(pendingTrash()).not.toBe(first);
    // A's own timer no longer fires a second delete, and B gets a full 7 s.
    await vi.advanceTimersByTimeAsync(TRASH_UNDO_MS - 1);
    expect(ipc.sessionDelete).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.sessionDelete).toHaveBeenLastCalledWith("b");
  });

  it("shows nothing pending when the trash fails", async () => {
    navigate({ name: "session", id: "a" });
    ipc.sessionTrash.mockRejectedValueOnce("database lock poisoned");
    await expect(trashSession(A)).rejects.toBe("database lock poisoned");
    expect(pendingTrash()).toBeNull();
    expect(currentRoute()).toEqual({ name: "session", id: "a" });
    await vi.advanceTimersByTimeAsync(TRASH_UNDO_MS);
    expect(ipc.sessionDelete).not.toHaveBeenCalled();
  });
});

describe("finalizeTrash", () => {
  it("keeps a newer pending trash and shrugs off a failed delete", async () => {
    await trashSession(A);
    const older = pendingTrash()!;
    const newer = { session: B, wasOpen: false, timer: 0 };
    setPendingTrash(newer);
    ipc.sessionDelete.mockRejectedValueOnce("disk I/O error");
    await expect(finalizeTrash(older)).resolves.toBeUndefined();
    expect(pendingTrash()).toBe(newer);
  });
});

describe("undoTrash", () => {
  it("restores, waits for the lists, then reopens the session it closed", async () => {
    navigate({ name: "session", id: "a" });
    await trashSession(A);
    const lists = deferred<Session[]>();
    ipc.sessionsList.mockReturnValueOnce(lists.promise);
    const undone = undoTrash();
    expect(pendingTrash()).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.sessionRestore).toHaveBeenCalledWith("a");
    expect(currentRoute()).toEqual({ name: "home" });
    lists.resolve([A]);
    await undone;
    expect(currentRoute()).toEqual({ name: "session", id: "a" });
    await vi.advanceTimersByTimeAsync(TRASH_UNDO_MS);
    expect(ipc.sessionDelete).not.toHaveBeenCalled();
  });

  it("does nothing without a pending trash", async () => {
    await undoTrash();
    expect(ipc.sessionRestore).not.toHaveBeenCalled();
  });
});
