// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { quietly } from "./quietly";

afterEach(() => vi.restoreAllMocks());

describe("quietly", () => {
  it("resolves with nothing logged when the work succeeds", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(quietly(Promise.resolve(7), "why")).resolves.toBeUndefined();
    expect(warn).not.toHaveBeenCalled();
  });

  it("logs a failure with its reason and still resolves", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failure = new Error("database lock poisoned");
    await expect(
      quietly(Promise.reject(failure), "the list catches up later"),
    ).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("the list catches up later:", failure);
  });
});
