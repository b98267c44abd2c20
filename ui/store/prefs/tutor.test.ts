// @vitest-environment node
import { describe, expect, it } from "vitest";
import { tutorDefaults, tutorPrefs } from "./tutor";

describe("tutorPrefs", () => {
  it.each([
    ["no settings", null, { ...tutorDefaults }],
    ["settings without tutor", {}, { ...tutorDefaults }],
    ["a null tutor", { tutor: null }, { ...tutorDefaults }],
    [
      "only an area",
      { tutor: { area: "enem" } },
      { ...tutorDefaults, area: "enem" },
    ],
    [
      "a null value wins",
      { tutor: { level: null } },
      { ...tutorDefaults, level: null },
    ],
    [
      "extra keys stay",
      { tutor: { pace: "slow" } },
      { ...tutorDefaults, pace: "slow" },
    ],
  ])("%s", (_name, given, expected) => {
    expect(tutorPrefs(given as never)).toStrictEqual(expected);
  });

  it("returns a fresh object and leaves the settings alone", () => {
    const given = { tutor: { area: "enem" } };
    const prefs = tutorPrefs(given);
    prefs.area = "escola";
    expect(given.tutor.area).toBe("enem");
    expect(tutorPrefs(null)).not.toBe(tutorPrefs(null));
    expect(tutorDefaults.area).toBe("");
  });
});
