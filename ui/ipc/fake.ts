// Test support: a stand-in for the command map, since unit tests have no back end.
// Use it as `vi.mock(".", fakeIpcModule)`; each method is a vi.fn that
// answers an empty value of its command unless a test says otherwise.
import { vi, type Mock } from "vitest";
import type { IpcCommands } from "./commands";
import type { ActivityReport, ReviewStats } from "./review";

type FakeCommands = { [K in keyof IpcCommands]: Mock<IpcCommands[K]> };

const EMPTY_ANSWERS: Partial<Record<keyof IpcCommands, unknown>> = {
  settingsGet: {},
  sessionsList: [],
  graphGet: { nodes: [], edges: [] },
  usageSummary: { session_cost: 0, session_tokens: 0, total_cost: 0 },
  reviewStats: reviewStatsOf(0),
  activity: activityOf(),
  docsList: [],
  accountGet: null,
};

export function makeFakeCommands(real: IpcCommands): FakeCommands {
  const fake: Record<string, Mock> = {};
  for (const name of Object.keys(real) as (keyof IpcCommands)[]) {
    fake[name] = vi.fn(() => Promise.resolve(EMPTY_ANSWERS[name] ?? null));
  }
  return fake as unknown as FakeCommands;
}

export async function fakeIpcModule(
  importOriginal: <T>() => Promise<T>,
): Promise<typeof import("./index")> {
  const real = await importOriginal<typeof import("./index")>();
  return { ...real, ipcCommands: makeFakeCommands(real.ipcCommands) };
}

export type Deferred<T> = {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
};

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function fakeOf(commands: IpcCommands): FakeCommands {
  return commands as unknown as FakeCommands;
}

/** Today's review counters with `due` cards due and the next one after today at `nextDue`. */
export function reviewStatsOf(
  due: number,
  nextDue: number | null = null,
): ReviewStats {
  return { due, done_today: 0, total: due, next_due: nextDue };
}

/** An activity report with nothing active unless `fields` says otherwise. */
export function activityOf(
  fields: Partial<ActivityReport> = {},
): ActivityReport {
  return { days: [], streak: 0, best: 0, today: false, ...fields };
}
