import { beforeEach, describe, expect, it, vi } from "vitest";

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});

describe("createPersistedSignal", () => {
  it("stores JSON under zw. and reads it back at the next start", async () => {
    const first = await import("./persisted");
    const [size, setSize] = first.createPersistedSignal("read.size", 100);
    expect(size()).toBe(100);
    setSize(120);
    expect(size()).toBe(120);
    expect(localStorage.getItem("zw.read.size")).toBe("120");

    vi.resetModules();
    const second = await import("./persisted");
    expect(second.createPersistedSignal("read.size", 100)[0]()).toBe(120);
  });

  it.each([
    ["not JSON", "{oops"],
    ["another type", '"wide"'],
    ["null", "null"],
  ])(
    "starts from the default when the stored text is %s, then replaces it",
    async (_n, text) => {
      localStorage.setItem("zw.read.size", text);
      const { createPersistedSignal } = await import("./persisted");
      const [size, setSize] = createPersistedSignal("read.size", 100);
      expect(size()).toBe(100);
      setSize(90);
      expect(localStorage.getItem("zw.read.size")).toBe("90");
    },
  );

  it("falls back to the default and drops writes when storage throws", async () => {
    const broken = {
      getItem: vi.fn(() => {
        throw new Error("SecurityError");
      }),
      setItem: vi.fn(() => {
        throw new Error("QuotaExceededError");
      }),
    };
    vi.stubGlobal("localStorage", broken);
    const { createPersistedSignal } = await import("./persisted");
    const [tab, setTab] = createPersistedSignal("settings.tab", "tutor");
    expect(tab()).toBe("tutor");
    expect(() => setTab("reading")).not.toThrow();
    expect(tab()).toBe("reading");
    expect(broken.setItem).toHaveBeenCalledWith("zw.settings.tab", '"reading"');
  });
});

describe("preferences", () => {
  const table: [string, string, unknown][] = [
    ["drawerOpen", "zw.drawer.open", true],
    ["settingsTab", "zw.settings.tab", "tutor"],
    ["readSize", "zw.read.size", 100],
    ["readFont", "zw.read.font", "sans"],
    ["readWidth", "zw.read.width", "normal"],
    ["readSpacing", "zw.read.spacing", "normal"],
    ["readMotion", "zw.read.motion", "system"],
    ["drawerGroup", "zw.drawer.group", "date"],
    ["mapOpen", "zw.map.open", true],
    ["thinkingOpen", "zw.thinking.open", true],
    ["inkOpen", "zw.ink.open", false],
    ["remindReviews", "zw.remind.reviews", true],
    ["inkSize", "zw.ink.size", 4],
    ["inkGrid", "zw.ink.grid", true],
    ["inkPenOnly", "zw.ink.penOnly", false],
    ["inkPressure", "zw.ink.pressure", true],
    ["inkSide", "zw.ink.side", "right"],
    ["inkAutoOpen", "zw.ink.autoOpen", true],
    ["inkWidth", "zw.ink.width", 460],
    ["voiceModel", "zw.voice.model", ""],
  ];

  it("has every key with its default, and each is read back after a restart", async () => {
    type Prefs = Record<string, () => unknown>;
    const prefs = (await import("./prefs")) as unknown as Prefs;
    const setterOf = (name: string) =>
      prefs["set" + name[0]!.toUpperCase() + name.slice(1)] as unknown as (
        v: unknown,
      ) => void;
    const changed = (v: unknown) =>
      typeof v === "boolean"
        ? !v
        : typeof v === "number"
          ? v + 1
          : `${String(v)}x`;

    for (const [name, key, fallback] of table) {
      expect(prefs[name]!(), name).toStrictEqual(fallback);
      setterOf(name)(changed(fallback));
      expect(localStorage.getItem(key), name).toBe(
        JSON.stringify(changed(fallback)),
      );
    }

    vi.resetModules();
    const reloaded = (await import("./prefs")) as unknown as Prefs;
    for (const [name, , fallback] of table) {
      expect(reloaded[name]!(), name).toStrictEqual(changed(fallback));
    }
    const zwKeys = Object.keys(localStorage).filter((k) => k.startsWith("zw."));
    expect(zwKeys.sort()).toEqual(table.map((row) => row[1]).sort());
  });
});
