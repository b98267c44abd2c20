import { createSignal } from "solid-js";
import { ipcCommands, type Session } from "../../ipc";
import { refreshAll } from "./lists";
import { currentRoute, navigate } from "../nav/router";
import { quietly } from "../../core";

export const TRASH_UNDO_MS = 7_000;

/** The trashed session that can still be restored; at most one at a time. */
export type PendingTrash = {
  session: Session;
  wasOpen: boolean;
  timer: number;
};

export const [pendingTrash, setPendingTrash] =
  createSignal<PendingTrash | null>(null);

function refreshLater(): void {
  void quietly(
    refreshAll(),
    "the lists keep what they show until the next refresh",
  );
}

/**
 * Deletes a trashed session for good. A failed delete leaves it in the trash,
 * where the purge at the next start removes it.
 */
export async function finalizeTrash(pending: PendingTrash): Promise<void> {
  clearTimeout(pending.timer);
  if (pendingTrash() === pending) setPendingTrash(null);
  await quietly(
    ipcCommands.sessionDelete(pending.session.id),
    "the session stays in the trash, which the next start purges",
  );
  refreshLater();
}

/**
 * Trashes a session, leaving TRASH_UNDO_MS to undo it. An earlier pending trash
 * is deleted at once. A failed trash rejects and shows no toast.
 */
export async function trashSession(session: Session): Promise<void> {
  const earlier = pendingTrash();
  if (earlier) void finalizeTrash(earlier);
  await ipcCommands.sessionTrash(session.id);
  const route = currentRoute();
  const wasOpen = route.name === "session" && route.id === session.id;
  if (wasOpen) navigate({ name: "home" });
  const pending: PendingTrash = { session, wasOpen, timer: 0 };
  pending.timer = window.setTimeout(finalizeTrash, TRASH_UNDO_MS, pending);
  setPendingTrash(pending);
  refreshLater();
}

/** Restores the pending trash; a failed restore rejects and leaves it trashed. */
export async function undoTrash(): Promise<void> {
  const pending = pendingTrash();
  if (!pending) return;
  clearTimeout(pending.timer);
  setPendingTrash(null);
  await ipcCommands.sessionRestore(pending.session.id);
  await refreshAll();
  if (pending.wasOpen) navigate({ name: "session", id: pending.session.id });
}
