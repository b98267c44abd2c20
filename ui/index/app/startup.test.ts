// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands } from "../../ipc";
import { fakeOf } from "../../ipc/fake";
import { MATH_DELAY_MS, startJobs, VOICE_DELAY_MS } from "./startup";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);
const jobs = vi.hoisted(() => ({
  loadMath: vi.fn(() => Promise.resolve()),
  startReminders: vi.fn(),
  startUpdates: vi.fn(),
  prepareVoice: vi.fn(() => Promise.resolve()),
}));
vi.mock("../../markdown", () => ({ loadMath: jobs.loadMath }));
vi.mock("../../reminder", () => ({ startReminders: jobs.startReminders }));
vi.mock("../../updater", () => ({ startUpdates: jobs.startUpdates }));
vi.mock("../../dictation", () => ({ prepareVoice: jobs.prepareVoice }));

const ipc = fakeOf(ipcCommands);

/** Names of the mocks called so far, in the order of their first call. */
function callOrder(
  mocks: Record<string, { mock: { invocationCallOrder: number[] } }>,
) {
  return Object.entries(mocks)
    .filter(([, fn]) => fn.mock.invocationCallOrder.length > 0)
    .sort(
      ([, a], [, b]) =>
        a.mock.invocationCallOrder[0]! - b.mock.invocationCallOrder[0]!,
    )
    .map(([name]) => name);
}

let stop: (() => void) | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
});

afterEach(() => {
  stop?.();
  vi.useRealTimers();
});

describe("start-up jobs", () => {
  it("start the loads at once, in order, without waiting for any", async () => {
    ipc.settingsGet.mockReturnValue(new Promise(() => {}));
    stop = startJobs();
    expect(callOrder({ ...ipc })).toEqual([
      "settingsGet",
      "accountGet",
      "sessionsList",
      "graphGet",
      "usageSummary",
      "reviewStats",
      "activity",
      "docsList",
    ]);
    await vi.dynamicImportSettled();
    expect(callOrder({ ...jobs })).toEqual(["startReminders", "startUpdates"]);
  });

  it("load the TeX renderer after 1.5 s and prepare the voice models after 4 s", async () => {
    stop = startJobs();
    await vi.advanceTimersByTimeAsync(MATH_DELAY_MS - 1);
    await vi.dynamicImportSettled();
    expect(jobs.loadMath).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.dynamicImportSettled();
    expect(jobs.loadMath).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(VOICE_DELAY_MS - MATH_DELAY_MS - 1);
    await vi.dynamicImportSettled();
    expect(jobs.prepareVoice).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.dynamicImportSettled();
    expect(jobs.prepareVoice).toHaveBeenCalledTimes(1);
    expect(jobs.startReminders).toHaveBeenCalledTimes(1);
    expect(jobs.startUpdates).toHaveBeenCalledTimes(1);
  });

  it("stop the delayed jobs that have not started", async () => {
    startJobs()();
    await vi.advanceTimersByTimeAsync(VOICE_DELAY_MS);
    await vi.dynamicImportSettled();
    expect(jobs.loadMath).not.toHaveBeenCalled();
    expect(jobs.prepareVoice).not.toHaveBeenCalled();
  });

  // Fault guarded: the jobs are not awaited, so their failures used to surface
  // as unhandled rejections.
  it("let no failing job reject unhandled", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      const failure = () => Promise.reject(new Error("database lock poisoned"));
      ipc.settingsGet.mockImplementation(failure);
      ipc.sessionsList.mockImplementation(failure);
      ipc.docsList.mockImplementation(failure);
      jobs.startUpdates.mockImplementation(() => {
        throw new Error("updater");
      });
      jobs.loadMath.mockImplementation(failure);
      jobs.prepareVoice.mockImplementation(failure);
      stop = startJobs();
      await vi.advanceTimersByTimeAsync(VOICE_DELAY_MS);
      await vi.dynamicImportSettled();
      await vi.waitFor(() => expect(jobs.prepareVoice).toHaveBeenCalled());
      await new Promise((resolve) => process.nextTick(resolve));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
