// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeOf, reviewStatsOf } from "../../ipc/fake";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

let ipc: ReturnType<typeof fakeOf>;
let review: typeof import("./review");

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  ipc = fakeOf((await import("../../ipc")).ipcCommands);
  review = await import("./review");
});

afterEach(() => {
  vi.useRealTimers();
});

describe("review loaders", () => {
  it("ask for today's reviews from local midnight to 24 h later less 1 ms", async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 0, 30));
    const start = new Date(2026, 2, 10).getTime();
    ipc.reviewStats.mockResolvedValueOnce(reviewStatsOf(4));
    await review.fetchReviewStats();
    expect(ipc.reviewStats).toHaveBeenCalledWith(start + 86_400_000 - 1, start);
    expect(review.reviewSummary()).toEqual(reviewStatsOf(4));
  });

  it("ask for the activity of the last 126 days with the browser's offset", async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 1, 30));
    await review.fetchActivity();
    expect(ipc.activity).toHaveBeenCalledWith(180, "2026-03-10", "2025-11-04");
  });

  it("keep the last answer when a load fails", async () => {
    ipc.reviewStats.mockResolvedValueOnce(reviewStatsOf(2));
    await review.fetchReviewStats();
    ipc.reviewStats.mockRejectedValueOnce(new Error("database lock poisoned"));
    await expect(review.fetchReviewStats()).rejects.toThrow();
    expect(review.reviewSummary()).toEqual(reviewStatsOf(2));
  });

  it("write the date key with padded month and day", () => {
    expect(review.dateKey(new Date(2026, 0, 5))).toBe("2026-01-05");
    expect(review.dateKey(new Date(2026, 11, 31))).toBe("2026-12-31");
  });
});
