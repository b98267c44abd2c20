import { createSignal } from "solid-js";

export type UpdateStatus =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "current"; at: number }
  | { phase: "downloading"; version: string; got: number; total?: number }
  | { phase: "ready"; version: string }
  | { phase: "installing"; version: string }
  | { phase: "error"; message: string };

// TODO: the update flow comes with its own work; until then no check runs and
// the state stays idle.
export const [updateState] = createSignal<UpdateStatus>({ phase: "idle" });

export function startUpdates(): void {}
