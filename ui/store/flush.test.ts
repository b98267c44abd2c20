// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeRequested } from "../core/close";
import { deferred } from "../ipc/fake";
import { FLUSH_LIMIT_MS, flushPending, registerFlush } from "./flush";

let unregister: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  for (const release of unregister) release();
  unregister = [];
  vi.useRealTimers();
});

describe("flushPending", () => {
  it("waits for every registered flush", async () => {
    const save = deferred<void>();
    const other = vi.fn(() => Promise.resolve());
    unregister.push(
      registerFlush(() => save.promise),
      registerFlush(other),
    );
    let done = false;
    const flushed = flushPending().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(100);
    expect(other).toHaveBeenCalledOnce();
    expect(done).toBe(false);
    save.resolve();
    await flushed;
    expect(done).toBe(true);
  });

  it("gives up after its limit, and never rejects", async () => {
    unregister.push(
      registerFlush(() => new Promise<void>(() => {})),
      registerFlush(() => Promise.reject(new Error("Não salvou"))),
      registerFlush(() => {
        throw new Error("thrown at once");
      }),
    );
    let done = false;
    const flushed = flushPending().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(FLUSH_LIMIT_MS - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await flushed;
    expect(done).toBe(true);
  });

  it("no longer runs a flush once it is unregistered", async () => {
    const flush = vi.fn(() => Promise.resolve());
    registerFlush(flush)();
    await flushPending();
    expect(flush).not.toHaveBeenCalled();
  });
});

// Alt+F4 closed the window around the pending save: the shell's close hook now
// waits for the same flushes as the close button.
describe("a close from the window manager", () => {
  it("waits for the registered flushes", async () => {
    const save = deferred<void>();
    const flush = vi.fn(() => save.promise);
    unregister.push(registerFlush(flush));
    let done = false;
    const closed = closeRequested().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(100);
    expect(flush).toHaveBeenCalledOnce();
    expect(done).toBe(false);
    save.resolve();
    await closed;
    expect(done).toBe(true);
  });

  it("goes on after the flush limit", async () => {
    unregister.push(registerFlush(() => new Promise<void>(() => {})));
    let done = false;
    const closed = closeRequested().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(FLUSH_LIMIT_MS);
    await closed;
    expect(done).toBe(true);
  });
});
