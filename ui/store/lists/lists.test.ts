// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import type {
  ActivityReport,
  GraphData,
  ReviewStats,
  Session,
  Settings,
  UsageSummary,
} from "../../ipc";
import { activityOf, deferred, fakeOf, reviewStatsOf } from "../../ipc/fake";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

let ipc: ReturnType<typeof fakeOf>;
let lists: typeof import("./lists");
let review: typeof import("./review");
let solid: typeof import("solid-js");

beforeEach(async () => {
  vi.resetModules();
  ipc = fakeOf((await import("../../ipc")).ipcCommands);
  lists = await import("./lists");
  review = await import("./review");
  // The same copy of Solid as the modules just loaded, so computations track them.
  solid = await import("solid-js");
});

const session = (id: string) => ({ id, title: id }) as Session;
const graph = (id: string): GraphData => ({
  nodes: [{ id } as never],
  edges: [],
});
const usage = (total: number) => ({ total_cost: total }) as UsageSummary;

/** One refresh whose five loads answer when the test says so. */
function pendingLoads() {
  const loads = {
    sessions: deferred<Session[]>(),
    graph: deferred<GraphData>(),
    usage: deferred<UsageSummary>(),
    stats: deferred<ReviewStats>(),
    activity: deferred<ActivityReport>(),
  };
  ipc.sessionsList.mockReturnValueOnce(loads.sessions.promise);
  ipc.graphGet.mockReturnValueOnce(loads.graph.promise);
  ipc.usageSummary.mockReturnValueOnce(loads.usage.promise);
  ipc.reviewStats.mockReturnValueOnce(loads.stats.promise);
  ipc.activity.mockReturnValueOnce(loads.activity.promise);
  return {
    ...loads,
    answer(tag: string, due = 0) {
      loads.sessions.resolve([session(tag)]);
      loads.graph.resolve(graph(tag));
      loads.usage.resolve(usage(due));
      loads.stats.resolve(reviewStatsOf(due));
      loads.activity.resolve(activityOf());
    },
  };
}

function snapshot() {
  return {
    sessions: lists.sessionList().map((s) => s.id),
    loaded: lists.appLoaded(),
    graph: lists.graphData().nodes.map((n) => n.id),
    usage: lists.usageTotals()?.total_cost ?? null,
  };
}

describe("refreshAll", () => {
  it("loads all five in parallel, then sets the lists in order", async () => {
    const log: string[] = [];
    const dispose = solid.createRoot((dispose) => {
      const watch = (name: string, read: () => unknown) =>
        solid.createComputed(
          solid.on(read, () => log.push(name), { defer: true }),
        );
      watch("sessionList", lists.sessionList);
      watch("appLoaded", lists.appLoaded);
      watch("graphData", lists.graphData);
      watch("usageTotals", lists.usageTotals);
      return dispose;
    });
    const loads = pendingLoads();
    const done = lists.refreshAll();
    expect(ipc.sessionsList).toHaveBeenCalledTimes(1);
    expect(ipc.graphGet).toHaveBeenCalledTimes(1);
    expect(ipc.usageSummary).toHaveBeenCalledWith(null);
    expect(ipc.reviewStats).toHaveBeenCalledTimes(1);
    expect(ipc.activity).toHaveBeenCalledTimes(1);

    loads.answer("a", 3);
    await done;
    expect(log).toEqual([
      "sessionList",
      "appLoaded",
      "graphData",
      "usageTotals",
    ]);
    expect(snapshot()).toEqual({
      sessions: ["a"],
      loaded: true,
      graph: ["a"],
      usage: 3,
    });
    expect(review.reviewSummary()?.due).toBe(3);
    dispose();
  });

  it.each(["sessions", "graph", "usage", "stats", "activity"] as const)(
    "rejects and sets none of the lists when %s fails",
    async (failing) => {
      const before = snapshot();
      const loads = pendingLoads();
      const done = lists.refreshAll();
      const failure = new Error("database is locked");
      for (const [name, load] of Object.entries(loads)) {
        if (typeof load === "function") continue;
        if (name === failing) load.reject(failure);
        else
          load.resolve(
            (name === "sessions" ? [session("a")] : graph("a")) as never,
          );
      }
      await expect(done).rejects.toBe(failure);
      expect(snapshot()).toEqual(before);
    },
  );

  // Fault guarded: an older refresh answering last used to put stale lists back.
  it("drops an older refresh that answers after a newer one", async () => {
    const older = pendingLoads();
    const first = lists.refreshAll();
    const newer = pendingLoads();
    const second = lists.refreshAll();

    newer.answer("new", 1);
    await second;
    older.answer("old", 5);
    await first;
    expect(snapshot()).toEqual({
      sessions: ["new"],
      loaded: true,
      graph: ["new"],
      usage: 1,
    });
    expect(review.reviewSummary()?.due).toBe(1);
  });

  it("applies both when they answer in order", async () => {
    const older = pendingLoads();
    const first = lists.refreshAll();
    const newer = pendingLoads();
    const second = lists.refreshAll();

    older.answer("old");
    await first;
    expect(snapshot().sessions).toEqual(["old"]);
    newer.answer("new");
    await second;
    expect(snapshot().sessions).toEqual(["new"]);
  });
});

describe("fetchSettings", () => {
  it("keeps the settings as they were when the load fails", async () => {
    ipc.settingsGet.mockResolvedValueOnce({ tutor: { area: "enem" } });
    await lists.fetchSettings();
    ipc.settingsGet.mockRejectedValueOnce(new Error("database lock poisoned"));
    await expect(lists.fetchSettings()).rejects.toThrow(
      "database lock poisoned",
    );
    expect(lists.currentSettings()).toEqual({ tutor: { area: "enem" } });
  });

  it("keeps the newer settings when an older load answers last", async () => {
    const older = deferred<Settings>();
    const newer = deferred<Settings>();
    ipc.settingsGet
      .mockReturnValueOnce(older.promise)
      .mockReturnValueOnce(newer.promise);
    const first = lists.fetchSettings();
    const second = lists.fetchSettings();
    newer.resolve({ tutor: { area: "escola" } });
    await second;
    older.resolve({ tutor: { area: "" } });
    await first;
    expect(lists.currentSettings()).toEqual({ tutor: { area: "escola" } });
  });
});
