// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ipcCommands, type Settings } from "../../ipc";
import { fakeOf } from "../../ipc/fake";
import { currentSettings } from "../../store";
import { setCurrentSettings } from "../../store/lists/lists";
import { afterSignIn } from "./afterSignIn";

vi.mock("../../ipc", async (orig) =>
  (await import("../../ipc/fake")).fakeIpcModule(orig),
);

const ipc = fakeOf(ipcCommands);

const withTeacher = (provider_id: string, model: string): Settings => ({
  providers: [],
  teacher: { provider_id, model },
  tutor: { level: "deep" },
});

beforeEach(() => {
  vi.clearAllMocks();
  setCurrentSettings(null);
});

describe("afterSignIn", () => {
  it.each([
    [
      "a teacher the account has",
      withTeacher("nivora", "m2"),
      ["m1", "m2"],
      null,
    ],
    ["no models", withTeacher("nivora", "m0"), [], null],
    [
      "a model the account lacks",
      withTeacher("nivora", "m0"),
      ["m1", "m2"],
      "m1",
    ],
    ["another provider", withTeacher("anthropic", "m1"), ["m1"], "m1"],
  ])(
    "with %s saves the teacher only when needed",
    async (_name, settings, models, saved) => {
      setCurrentSettings(settings);
      await afterSignIn(models);
      if (saved === null) {
        expect(ipc.settingsSave).not.toHaveBeenCalled();
        return;
      }
      expect(ipc.settingsSave).toHaveBeenCalledWith({
        ...settings,
        teacher: { provider_id: "nivora", model: saved },
      });
      expect(ipc.settingsGet).toHaveBeenCalledOnce();
    },
  );

  it("loads the settings first when none are loaded", async () => {
    ipc.settingsGet.mockResolvedValueOnce(withTeacher("nivora", "m0"));
    await afterSignIn(["m1"]);
    expect(ipc.settingsSave).toHaveBeenCalledOnce();
    expect(ipc.settingsGet).toHaveBeenCalledTimes(2);
  });

  it("never fails", async () => {
    ipc.settingsGet.mockRejectedValueOnce(new Error("database lock poisoned"));
    await expect(afterSignIn(["m1"])).resolves.toBeUndefined();
    expect(ipc.settingsSave).not.toHaveBeenCalled();

    setCurrentSettings(withTeacher("nivora", "m0"));
    ipc.settingsSave.mockRejectedValueOnce(new Error("disk full"));
    await expect(afterSignIn(["m1"])).resolves.toBeUndefined();
    expect(currentSettings()?.teacher?.model).toBe("m0");
  });
});
