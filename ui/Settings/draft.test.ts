// @vitest-environment node
import { createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type Settings } from "../ipc";
import { deferred, fakeOf } from "../ipc/fake";
import { flushPending } from "../store";
import { setCurrentSettings } from "../store/lists/lists";
import {
  AUTOSAVE_DELAY_MS,
  createSettingsDraft,
  type SettingsDraft,
} from "./draft";

vi.mock("../ipc", async (orig) =>
  (await import("../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);

const stored = (): Settings => ({
  providers: [
    {
      id: "anthropic",
      kind: "anthropic",
      name: "Anthropic",
      base_url: "https://api.example.com",
      api_key: "",
      has_key: true,
    },
  ],
  teacher: { provider_id: "nivora", model: "claude-haiku-5-5" },
  vision: { provider_id: "", model: "" },
  prices: { "claude-haiku-5-5": [1, 5] },
  tutor: { level: "deep" },
});

let draft: SettingsDraft;
let leave: () => void;

/** Opens the screen's working copy and lets its first load answer. */
async function open() {
  createRoot((dispose) => {
    draft = createSettingsDraft();
    leave = dispose;
  });
  await vi.advanceTimersByTimeAsync(0);
}

const sent = () => ipc.settingsSave.mock.calls.map(([settings]) => settings);
const level = (settings: Settings | undefined) => settings?.tutor?.level;

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  setCurrentSettings(null);
  ipc.settingsGet.mockImplementation(() => Promise.resolve(stored()));
});

afterEach(() => {
  leave?.();
  vi.useRealTimers();
});

describe("the working copy", () => {
  it("loads the stored record with the tutor defaults under it", async () => {
    await open();
    expect(draft.loaded()).toBe(true);
    expect(draft.value.tutor).toEqual({
      language: "auto",
      level: "deep",
      style: "balanced",
      length: "medium",
      about: "",
      area: "",
    });
    expect(draft.status()).toBe("idle");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 4);
    expect(ipc.settingsSave).not.toHaveBeenCalled();
  });

  it("saves two quick edits once, 500 ms after the second", async () => {
    await open();
    draft.set("tutor", { level: "basic" });
    await vi.advanceTimersByTimeAsync(300);
    draft.set("tutor", { style: "socratic" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(ipc.settingsSave).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toHaveLength(1);
    expect(sent()[0]!.tutor).toMatchObject({
      level: "basic",
      style: "socratic",
    });
    expect(draft.status()).toBe("saved");
    expect(ipc.settingsGet).toHaveBeenCalledTimes(2);
  });

  it("saves at once when the screen is left", async () => {
    await open();
    draft.set("tutor", { level: "basic" });
    leave();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent()).toHaveLength(1);
    expect(level(sent()[0])).toBe("basic");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(sent()).toHaveLength(1);
  });

  it("saves before the window closes", async () => {
    await open();
    draft.set("tutor", { level: "basic" });
    await flushPending();
    expect(sent()).toHaveLength(1);
  });

  it("sends nothing for a change and its undo", async () => {
    await open();
    draft.set("tutor", { level: "basic" });
    await vi.advanceTimersByTimeAsync(200);
    draft.set("tutor", { level: "deep" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    leave();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.settingsSave).not.toHaveBeenCalled();
  });

  it("counts no change in has_key alone", async () => {
    await open();
    draft.set("providers", 0 as never, "has_key" as never, false as never);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(ipc.settingsSave).not.toHaveBeenCalled();
  });

  it("saves edits made during a save once more, after it, with the newest values", async () => {
    await open();
    const first = deferred<null>();
    ipc.settingsSave.mockReturnValueOnce(first.promise);
    draft.set("tutor", { level: "basic" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(draft.status()).toBe("saving");

    draft.set("tutor", { style: "direct" });
    await vi.advanceTimersByTimeAsync(100);
    draft.set("tutor", { length: "short" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(sent()).toHaveLength(1);

    draft.set("tutor", { level: "advanced" });
    first.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent()).toHaveLength(2);
    expect(sent()[1]!.tutor).toMatchObject({
      level: "advanced",
      style: "direct",
      length: "short",
    });
  });

  it("shows a failed save, and does not send the same record again by itself", async () => {
    await open();
    ipc.settingsSave.mockRejectedValueOnce(new Error("database is locked"));
    draft.set("tutor", { level: "basic" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(draft.status()).toEqual({ error: "database is locked" });
    leave();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(sent()).toHaveLength(1);
  });

  it("never saves when the first load failed", async () => {
    ipc.settingsGet.mockRejectedValueOnce(new Error("database is locked"));
    await open();
    expect(draft.loaded()).toBe(false);
    draft.set("tutor", { level: "basic" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    leave();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.settingsSave).not.toHaveBeenCalled();
  });

  it("empties the vision model when no vision provider is set", async () => {
    await open();
    draft.set("vision", { provider_id: "", model: "llava" });
    draft.set("tutor", { level: "basic" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(sent()[0]!.vision).toEqual({ provider_id: "", model: "" });
  });

  it("keeps a reload after a save out of the copy", async () => {
    await open();
    ipc.settingsGet.mockImplementation(() =>
      Promise.resolve({ ...stored(), tutor: { level: "from-disk" } }),
    );
    draft.set("tutor", { level: "basic" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(level(draft.value)).toBe("basic");
  });

  it("leaves nothing behind for a close once it is gone", async () => {
    await open();
    leave();
    await vi.advanceTimersByTimeAsync(0);
    ipc.settingsSave.mockClear();
    await flushPending();
    expect(ipc.settingsSave).not.toHaveBeenCalled();
  });
});
