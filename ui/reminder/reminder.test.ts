import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands } from "../ipc";
import { activityOf, fakeOf, reviewStatsOf } from "../ipc/fake";
import { setActivitySummary, setReviewSummary } from "../store/lists/review";
import {
  checkReminder,
  reminderBody,
  reminderTitle,
  remindReviews,
  setRemindReviews,
  startReminders,
} from ".";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);
const at = (hour: number, minute: number) =>
  new Date(2026, 11, 16, hour, minute);

/** A storage of its own, that can be made to fail. */
function memoryStorage() {
  const items = new Map<string, string>();
  const storage = {
    broken: false,
    getItem: (key: string) => {
      if (storage.broken) throw new Error("storage off");
      return items.get(key) ?? null;
    },
    setItem: (key: string, value: string) => {
      if (storage.broken) throw new Error("storage off");
      items.set(key, String(value));
    },
    removeItem: (key: string) => items.delete(key),
    clear: () => items.clear(),
  };
  return storage;
}

let storage: ReturnType<typeof memoryStorage>;
let focused: boolean;

function setDue(due: number, streak = 0) {
  setReviewSummary(reviewStatsOf(due));
  setActivitySummary(activityOf({ streak, best: streak }));
}

beforeEach(() => {
  vi.useFakeTimers({ now: at(9, 0) });
  vi.clearAllMocks();
  storage = memoryStorage();
  vi.stubGlobal("localStorage", storage);
  focused = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  setRemindReviews(true);
  setDue(1);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the reminder's texts", () => {
  it.each([
    [1, "1 ideia para revisar hoje"],
    [7, "7 ideias para revisar hoje"],
  ])("titles %i due", (due, title) => {
    expect(reminderTitle(due)).toBe(title);
  });

  it.each([
    [0, "Leva poucos minutos, e é revendo na hora certa que a ideia fica."],
    [1, "Leva poucos minutos, e é revendo na hora certa que a ideia fica."],
    [5, "Leva poucos minutos e mantém a sua sequência de 5 dias."],
  ])("writes the body for a streak of %i", (streak, body) => {
    expect(reminderBody(streak)).toBe(body);
  });
});

describe("checkReminder", () => {
  it("sends nothing at 08:59, once from 09:00, and nothing more that day", async () => {
    vi.setSystemTime(at(8, 59));
    await checkReminder();
    expect(ipc.remind).not.toHaveBeenCalled();
    expect(storage.getItem("remind.last")).toBeNull();
    vi.setSystemTime(at(9, 0));
    setDue(3, 5);
    await checkReminder();
    await checkReminder();
    expect(ipc.remind).toHaveBeenCalledExactlyOnceWith(
      "3 ideias para revisar hoje",
      "Leva poucos minutos e mantém a sua sequência de 5 dias.",
    );
    expect(storage.getItem("remind.last")).toBe("2026-12-16");
    vi.setSystemTime(new Date(2026, 11, 17, 10, 0));
    await checkReminder();
    expect(ipc.remind).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["the window has the focus", () => (focused = true)],
    ["nothing is due", () => setDue(0)],
    ["the counters are not loaded", () => setReviewSummary(null)],
    ["the switch is off", () => setRemindReviews(false)],
  ])("sends nothing and marks nothing when %s", async (_name, arrange) => {
    arrange();
    await checkReminder();
    expect(ipc.remind).not.toHaveBeenCalled();
    expect(storage.getItem("remind.last")).toBeNull();
  });

  it("allows the day's reminder once the switch is back on", async () => {
    setRemindReviews(false);
    await checkReminder();
    setRemindReviews(true);
    expect(remindReviews()).toBe(true);
    await checkReminder();
    expect(ipc.remind).toHaveBeenCalledTimes(1);
  });

  it("marks the day even when the notification fails", async () => {
    ipc.remind.mockRejectedValueOnce(new Error("no notification server"));
    await checkReminder();
    await checkReminder();
    expect(storage.getItem("remind.last")).toBe("2026-12-16");
    expect(ipc.remind).toHaveBeenCalledTimes(1);
  });

  it("sends nothing when the storage fails", async () => {
    storage.broken = true;
    await checkReminder();
    expect(ipc.remind).not.toHaveBeenCalled();
  });
});

describe("startReminders", () => {
  it("checks at 60 s and then every 20 minutes from the start", async () => {
    vi.setSystemTime(at(8, 59));
    startReminders();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(ipc.remind).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.remind).toHaveBeenCalledTimes(1);
    // As on a new day: the next check, 20 minutes after the start, may send again.
    storage.removeItem("remind.last");
    await vi.advanceTimersByTimeAsync(1_200_000 - 60_000 - 1);
    expect(ipc.remind).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.remind).toHaveBeenCalledTimes(2);
    vi.clearAllTimers();
  });
});
