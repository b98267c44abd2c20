import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type AccountRecord } from "../../ipc";
import { deferred, fakeOf } from "../../ipc/fake";
import {
  ACCOUNT_USED_EVENT,
  accountKnown,
  currentAccount,
  markAccountKnown,
  needsLogin,
  refreshAccount,
  setCurrentAccount,
  signOut,
  USED_REFRESH_DELAY_MS,
} from "./account";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const ana: AccountRecord = { email: "ana@exemplo.com", name: "Ana" };

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  localStorage.clear();
  setCurrentAccount(undefined);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("refreshAccount", () => {
  it("takes the answer: an account, or null for no one signed in", async () => {
    ipc.accountGet.mockResolvedValueOnce(ana);
    await refreshAccount();
    expect(currentAccount()).toEqual(ana);
    expect(needsLogin()).toBe(false);

    ipc.accountGet.mockResolvedValueOnce(null);
    await refreshAccount();
    expect(currentAccount()).toBeNull();
    expect(needsLogin()).toBe(true);
  });

  it("keeps the account when the call fails, but an unknown one becomes null", async () => {
    ipc.accountGet.mockRejectedValueOnce(new Error("database lock poisoned"));
    await refreshAccount();
    expect(currentAccount()).toBeNull();

    setCurrentAccount(ana);
    ipc.accountGet.mockRejectedValueOnce(new Error("O servidor recusou."));
    await expect(refreshAccount()).resolves.toBeUndefined();
    expect(currentAccount()).toEqual(ana);
  });

  it("drops an answer that arrives after a sign-out", async () => {
    setCurrentAccount(ana);
    const late = deferred<AccountRecord | null>();
    ipc.accountGet.mockReturnValueOnce(late.promise);
    const refresh = refreshAccount();
    await signOut();
    late.resolve(ana);
    await refresh;
    expect(currentAccount()).toBeNull();
  });

  it("applies only the newest of two overlapping refreshes", async () => {
    const first = deferred<AccountRecord | null>();
    const second = deferred<AccountRecord | null>();
    ipc.accountGet
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise);
    const a = refreshAccount();
    const b = refreshAccount();
    second.resolve({ ...ana, name: "Ana Clara" });
    await b;
    first.resolve(ana);
    await a;
    expect(currentAccount()?.name).toBe("Ana Clara");
  });
});

describe("signOut", () => {
  it("clears the account once the back end has logged out", async () => {
    setCurrentAccount(ana);
    const logout = deferred<null>();
    ipc.accountLogout.mockReturnValueOnce(logout.promise);
    const done = signOut();
    expect(currentAccount()).toEqual(ana);
    logout.resolve(null);
    await done;
    expect(currentAccount()).toBeNull();
  });

  it("changes nothing when the logout fails", async () => {
    setCurrentAccount(ana);
    ipc.accountLogout.mockRejectedValueOnce(
      new Error("database lock poisoned"),
    );
    await expect(signOut()).rejects.toThrow("database lock poisoned");
    expect(currentAccount()).toEqual(ana);
  });
});

describe("the account-used event", () => {
  it("refreshes once, 800 ms after the last of a burst", async () => {
    setCurrentAccount(ana);
    for (let i = 0; i < 5; i++) {
      window.dispatchEvent(new Event(ACCOUNT_USED_EVENT));
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(ipc.accountGet).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(USED_REFRESH_DELAY_MS - 300 - 1);
    expect(ipc.accountGet).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.accountGet).toHaveBeenCalledTimes(1);
  });
});

describe("account.known", () => {
  it("is set by a sign-in and survives storage failures", () => {
    expect(accountKnown()).toBe(false);
    markAccountKnown();
    expect(localStorage.getItem("account.known")).toBe("1");
    expect(accountKnown()).toBe(true);

    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    });
    expect(accountKnown()).toBe(false);
    expect(() => markAccountKnown()).not.toThrow();
  });
});
