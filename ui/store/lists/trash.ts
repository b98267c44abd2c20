import { createSignal } from "solid-js";
import { ipcCommands, type Session } from "../../ipc";
import { refreshAll } from "./lists";
import { navigate } from "../nav/router";

export const TRASH_UNDO_MS = 7_000;

/** The trashed session that can still be restored; at most one at a time. */
export type PendingTrash = {
  session: Session;
  wasOpen: boolean;
  timer: number;
};

// TODO: `trashSession` and `finalizeTrash` come with the sessions drawer.
export const [pendingTrash, setPendingTrash] =
  createSignal<PendingTrash | null>(null);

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
