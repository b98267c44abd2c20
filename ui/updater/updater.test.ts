// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Channel } from "../core";

type Args = Record<string, unknown>;
type Found = { rid: number; version: string };
type DownloadArgs = { rid: number; onEvent: Channel<unknown> };

// The shell's plug-ins as the page sees them; each test scripts the ones it needs.
const shell = vi.hoisted(() => ({
  check: vi.fn<(args: Args) => Promise<Found | null>>(),
  download: vi.fn<(args: DownloadArgs) => Promise<null>>(),
  install: vi.fn<(args: Args) => Promise<null>>(),
  restart: vi.fn<() => Promise<null>>(),
  close: vi.fn<(args: Args) => Promise<null>>(),
  version: vi.fn<() => Promise<string>>(),
}));

vi.mock("../core", async (importOriginal) => {
  const real = await importOriginal<typeof import("../core")>();
  const invokePlugin = (plugin: string, cmd: string, args: Args = {}) => {
    switch (`${plugin}|${cmd}`) {
      case "updater|check":
        return shell.check(args);
      case "updater|download":
        return shell.download(args as unknown as DownloadArgs);
      case "updater|install":
        return shell.install(args);
      case "process|restart":
        return shell.restart();
      case "resources|close":
        return shell.close(args);
      case "app|version":
        return shell.version();
      default:
        return Promise.reject(
          new Error(`plugin:${plugin}|${cmd} not allowed by ACL`),
        );
    }
  };
  return { ...real, invokePlugin };
});

type Updater = typeof import("./index");
let updater: Updater;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A download that sends `events` and then finishes. */
function downloadSending(...events: unknown[]) {
  return async ({ onEvent }: DownloadArgs) => {
    for (const event of events) onEvent.onmessage(event);
    onEvent.onmessage({ event: "Finished" });
    return null;
  };
}

const found = (rid: number, version = "0.2.0"): Found => ({ rid, version });

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-06-01T12:00:00Z"));
  for (const fake of Object.values(shell)) fake.mockReset();
  shell.version.mockResolvedValue("0.1.0");
  shell.close.mockResolvedValue(null);
  shell.install.mockResolvedValue(null);
  shell.restart.mockResolvedValue(null);
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.resetModules(); // the flow's state lives in the module: each test starts at idle
  updater = await import("./index");
});

afterEach(() => {
  vi.useRealTimers();
});

async function readyWith(rid: number, version = "0.2.0") {
  shell.check.mockResolvedValueOnce(found(rid, version));
  shell.download.mockImplementationOnce(downloadSending());
  await updater.checkForUpdate();
  expect(updater.updateState()).toEqual({ phase: "ready", version });
}

describe("the timers", () => {
  it("checks 8 s after start and again 6 hours later, with the 30 s limit", async () => {
    shell.check.mockResolvedValue(null);
    const start = Date.now();
    updater.startUpdates();
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.appVersion()).toBe("0.1.0");

    await vi.advanceTimersByTimeAsync(updater.FIRST_CHECK_MS - 1);
    expect(updater.updateState()).toEqual({ phase: "idle" });
    expect(shell.check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(updater.updateState()).toEqual({ phase: "checking" });
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.updateState()).toEqual({
      phase: "current",
      at: start + updater.FIRST_CHECK_MS,
    });
    expect(shell.check).toHaveBeenCalledWith({ timeout: 30_000 });

    // The period counts from the start, not from the first check.
    await vi.advanceTimersByTimeAsync(
      updater.CHECK_PERIOD_MS - updater.FIRST_CHECK_MS - 1,
    );
    expect(shell.check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.check).toHaveBeenCalledTimes(2);
    expect(updater.updateState()).toEqual({
      phase: "current",
      at: start + updater.CHECK_PERIOD_MS,
    });
  });

  it("starts no further check once an update is ready", async () => {
    shell.check.mockResolvedValue(found(1));
    shell.download.mockImplementation(downloadSending());
    updater.startUpdates();
    await vi.advanceTimersByTimeAsync(updater.FIRST_CHECK_MS);
    expect(updater.updateState()).toEqual({ phase: "ready", version: "0.2.0" });

    await vi.advanceTimersByTimeAsync(3 * updater.CHECK_PERIOD_MS);
    await updater.checkForUpdate(); // the button, too
    expect(shell.check).toHaveBeenCalledTimes(1);
    expect(updater.updateState()).toEqual({ phase: "ready", version: "0.2.0" });
  });

  it("leaves the version empty when the app plug-in cannot tell it", async () => {
    shell.version.mockRejectedValue(new Error("gone"));
    shell.check.mockResolvedValue(null);
    updater.startUpdates();
    updater.startUpdates(); // a second start adds no second set of timers
    await vi.advanceTimersByTimeAsync(updater.FIRST_CHECK_MS);
    expect(updater.appVersion()).toBe("");
    expect(shell.check).toHaveBeenCalledTimes(1);
  });
});

describe("checkForUpdate", () => {
  it.each([
    { name: "a reported size", contentLength: 300, total: { total: 300 } },
    { name: "no size", contentLength: null, total: {} },
    // A length of 0 from the server says nothing about the size.
    { name: "a size of 0", contentLength: 0, total: {} },
  ])("downloads a found update with $name and becomes ready", async (row) => {
    shell.check.mockResolvedValue(found(4));
    const seen: unknown[] = [];
    shell.download.mockImplementation(async ({ rid, onEvent }) => {
      expect(rid).toBe(4);
      seen.push(updater.updateState());
      onEvent.onmessage({
        event: "Started",
        data: { contentLength: row.contentLength },
      });
      seen.push(updater.updateState()); // "Started" publishes nothing
      for (const chunkLength of [100, 200]) {
        onEvent.onmessage({ event: "Progress", data: { chunkLength } });
        seen.push(updater.updateState());
      }
      onEvent.onmessage({ event: "Finished" });
      return null;
    });

    await updater.checkForUpdate();
    const downloading = { phase: "downloading", version: "0.2.0" };
    expect(seen).toEqual([
      { ...downloading, got: 0 },
      { ...downloading, got: 0 },
      { ...downloading, got: 100, ...row.total },
      { ...downloading, got: 300, ...row.total },
    ]);
    expect(seen.slice(2).every((s) => "total" in (s as object))).toBe(
      "total" in row.total,
    );
    expect(updater.updateState()).toEqual({ phase: "ready", version: "0.2.0" });
    expect(shell.close).not.toHaveBeenCalled();
  });

  it("starts one check for two calls at the same moment, and none while downloading", async () => {
    shell.check.mockResolvedValue(found(1));
    const finish = deferred<null>();
    shell.download.mockReturnValue(finish.promise);
    const first = updater.checkForUpdate();
    const second = updater.checkForUpdate();
    await vi.advanceTimersByTimeAsync(0);
    expect(updater.updateState()).toMatchObject({ phase: "downloading" });
    await updater.checkForUpdate();
    expect(shell.check).toHaveBeenCalledTimes(1);
    finish.resolve(null);
    await Promise.all([first, second]);
    expect(updater.updateState()).toEqual({ phase: "ready", version: "0.2.0" });
  });

  it.each([
    {
      name: "the check fails",
      script: () => shell.check.mockRejectedValue(new Error("could not fetch")),
      closed: [],
    },
    {
      name: "the download or its signature fails",
      script: () => {
        shell.check.mockResolvedValue(found(3));
        shell.download.mockRejectedValue(
          new Error("the signature does not match"),
        );
      },
      closed: [{ rid: 3 }],
    },
  ])("shows the check message when $name", async ({ script, closed }) => {
    script();
    await updater.checkForUpdate();
    expect(updater.updateState()).toEqual({
      phase: "error",
      message: updater.CHECK_FAILED,
    });
    expect(console.error).toHaveBeenCalledWith("update", expect.any(Error));
    expect(shell.close.mock.calls.map(([args]) => args)).toEqual(closed);
  });

  // A build without an update address used to greet every learner with the internet error.
  it("says a build without an update address does not look, with no error, and checks again on request", async () => {
    shell.check.mockRejectedValue(new Error(updater.NO_ENDPOINT));
    await updater.checkForUpdate();
    expect(updater.updateState()).toEqual({
      phase: "unconfigured",
      message: updater.NO_ENDPOINT,
    });
    expect(console.error).not.toHaveBeenCalled();
    shell.check.mockResolvedValue(null);
    await updater.checkForUpdate();
    expect(updater.updateState()).toMatchObject({ phase: "current" });
  });

  it("ends a check that takes longer than 30 s in the error phase and frees a late handle", async () => {
    const answer = deferred<Found | null>();
    shell.check.mockReturnValue(answer.promise);
    const done = updater.checkForUpdate();
    await vi.advanceTimersByTimeAsync(updater.CHECK_TIMEOUT_MS - 1);
    expect(updater.updateState()).toEqual({ phase: "checking" });
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(updater.updateState()).toEqual({
      phase: "error",
      message: updater.CHECK_FAILED,
    });

    answer.resolve(found(9));
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.close).toHaveBeenCalledWith({ rid: 9 });
    expect(shell.download).not.toHaveBeenCalled();
  });

  // A stalled transfer used to show "downloading" for ever and refuse every later check.
  it("ends a download that hears nothing for 60 s in the error phase; the next check runs", async () => {
    shell.check.mockResolvedValue(found(5));
    shell.download.mockImplementationOnce(({ onEvent }) => {
      onEvent.onmessage({ event: "Started", data: { contentLength: 1000 } });
      onEvent.onmessage({ event: "Progress", data: { chunkLength: 10 } });
      return new Promise(() => {}); // the shell never answers
    });
    const done = updater.checkForUpdate();
    await vi.advanceTimersByTimeAsync(updater.DOWNLOAD_IDLE_MS - 1);
    expect(updater.updateState()).toMatchObject({
      phase: "downloading",
      got: 10,
    });
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(updater.updateState()).toEqual({
      phase: "error",
      message: updater.CHECK_FAILED,
    });
    expect(shell.close).toHaveBeenCalledWith({ rid: 5 }); // which ends the shell's download

    shell.check.mockResolvedValue(null);
    await updater.checkForUpdate();
    expect(updater.updateState()).toMatchObject({ phase: "current" });
  });
});

describe("installUpdate", () => {
  it("does nothing before a download has finished", async () => {
    await updater.installUpdate();
    shell.check.mockResolvedValue(found(1));
    shell.download.mockReturnValue(new Promise(() => {}));
    void updater.checkForUpdate();
    await vi.advanceTimersByTimeAsync(0);
    await updater.installUpdate();
    expect(shell.install).not.toHaveBeenCalled();
    expect(shell.restart).not.toHaveBeenCalled();
    expect(updater.updateState()).toMatchObject({ phase: "downloading" });
  });

  it("installs the downloaded update, then restarts", async () => {
    await readyWith(2);
    const installed = deferred<null>();
    shell.install.mockReturnValue(installed.promise);
    const done = updater.installUpdate();
    expect(updater.updateState()).toEqual({
      phase: "installing",
      version: "0.2.0",
    });
    await updater.installUpdate(); // a second press while installing
    installed.resolve(null);
    await done;
    expect(shell.install).toHaveBeenCalledTimes(1);
    expect(shell.install).toHaveBeenCalledWith({ rid: 2 });
    expect(shell.restart).toHaveBeenCalledTimes(1);
  });

  it("keeps the update after a failed install, and the next check replaces it", async () => {
    await readyWith(1);
    shell.install.mockRejectedValueOnce(new Error("read-only folder"));
    await updater.installUpdate();
    expect(updater.updateState()).toEqual({
      phase: "error",
      message: updater.INSTALL_FAILED,
    });
    expect(console.error).toHaveBeenCalledWith("install", expect.any(Error));
    expect(shell.restart).not.toHaveBeenCalled();

    await readyWith(2); // the error phase allows a check, which downloads again
    expect(shell.close).toHaveBeenCalledWith({ rid: 1 });
    await updater.installUpdate();
    expect(shell.install).toHaveBeenLastCalledWith({ rid: 2 });
    expect(shell.restart).toHaveBeenCalledTimes(1);
  });

  it("shows the install message when the restart fails", async () => {
    await readyWith(1);
    shell.restart.mockRejectedValue(new Error("cannot restart"));
    await updater.installUpdate();
    expect(updater.updateState()).toEqual({
      phase: "error",
      message: updater.INSTALL_FAILED,
    });
  });
});
