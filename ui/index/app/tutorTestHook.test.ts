import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.resetModules();
  delete (window as { __NIVORA_IPC__?: unknown }).__NIVORA_IPC__;
});

describe("the tutor test hook", () => {
  it("is absent from a normal run", async () => {
    const { installTutorTestHook } = await import("./tutorTestHook");
    installTutorTestHook();
    expect(window.__nivoraTutorTest).toBeUndefined();
  });
});
