import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Bridge } from "./bridge";
import { closeRequested, onCloseRequested } from "./close";

let askedByShell: (() => Promise<void>) | null;
let release: (() => void)[] = [];

beforeEach(() => {
  askedByShell = null;
  Object.defineProperty(window, "__NIVORA_IPC__", {
    configurable: true,
    value: {
      onCloseRequested: (fn: () => Promise<void>) => (askedByShell = fn),
    },
  });
});

afterEach(() => {
  for (const unregister of release) unregister();
  release = [];
  delete (window as { __NIVORA_IPC__?: Bridge }).__NIVORA_IPC__;
});

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

describe("onCloseRequested", () => {
  it("hands the shell one answer that settles after every handler", async () => {
    const slow = deferred();
    const quickRan = deferred();
    const order: string[] = [];
    release.push(
      onCloseRequested(async () => {
        await slow.promise;
        order.push("slow");
      }),
      onCloseRequested(async () => {
        order.push("quick");
        quickRan.resolve();
      }),
    );
    expect(askedByShell).toBe(closeRequested);
    let settled = false;
    const answer = askedByShell!().then(() => (settled = true));
    // Both start at once: the quick one does not wait for the slow one.
    await quickRan.promise;
    expect(settled).toBe(false);
    slow.resolve();
    await answer;
    expect(order).toEqual(["quick", "slow"]);
  });

  it("settles when handlers fail, and the others still run", async () => {
    let ran = false;
    release.push(
      onCloseRequested(() => Promise.reject(new Error("Não salvou"))),
      onCloseRequested(() => {
        throw new Error("thrown at once");
      }),
      onCloseRequested(async () => {
        ran = true;
      }),
    );
    await expect(closeRequested()).resolves.toBeUndefined();
    expect(ran).toBe(true);
  });

  it("no longer runs a handler once it is unregistered", async () => {
    let ran = false;
    onCloseRequested(async () => {
      ran = true;
    })();
    await closeRequested();
    expect(ran).toBe(false);
  });

  it("can be registered outside the desktop shell", async () => {
    delete (window as { __NIVORA_IPC__?: Bridge }).__NIVORA_IPC__;
    let ran = false;
    release.push(
      onCloseRequested(async () => {
        ran = true;
      }),
    );
    await closeRequested();
    expect(ran).toBe(true);
  });
});
