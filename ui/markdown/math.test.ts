// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

const attempts = vi.hoisted(() => ({ count: 0 }));

vi.mock("katex", () => {
  attempts.count += 1;
  throw new Error("the renderer did not load");
});

describe("loadMath", () => {
  it("keeps a failed load: formulas stay as their source, and no second load is tried", async () => {
    const { loadMath, mathReady } = await import("./math");
    const { renderMarkdown } = await import("./render");
    const first = loadMath();
    await expect(first).rejects.toThrow();
    expect(loadMath()).toBe(first);
    expect(renderMarkdown("$x$")).toContain(
      '<span class="math-pending">x</span>',
    );
    await expect(loadMath()).rejects.toThrow();
    expect(mathReady()).toBe(false);
    expect(attempts.count).toBe(1);
  });
});
