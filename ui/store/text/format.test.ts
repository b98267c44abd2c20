// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  dateBucket,
  formatAge,
  formatDay,
  formatWhen,
  greeting,
} from "./format";

const NOW = new Date(2026, 2, 10, 14, 30, 0); // a Tuesday afternoon, local time
const MIDNIGHT = new Date(2026, 2, 10).getTime();
const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

// ICU's pt-BR texts differ between Node and the webview; compare with the same call.
const clock = (ms: number) =>
  new Intl.DateTimeFormat("pt-BR", {
    hour: "2-digit",
    minute: "2-digit",
  }).format(ms);
const day = (ms: number) =>
  new Intl.DateTimeFormat("pt-BR", { day: "numeric", month: "short" }).format(
    ms,
  );

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("formatters", () => {
  it("run in the learners' time zone", () => {
    expect(NOW.getTimezoneOffset()).toBe(180);
  });

  it.each([
    [0, 0, "Boa madrugada"],
    [4, 59, "Boa madrugada"],
    [5, 0, "Bom dia"],
    [11, 59, "Bom dia"],
    [12, 0, "Boa tarde"],
    [17, 59, "Boa tarde"],
    [18, 0, "Boa noite"],
    [23, 59, "Boa noite"],
  ])("greeting at %i:%i is %s", (hour, minute, text) => {
    vi.setSystemTime(new Date(2026, 2, 10, hour, minute));
    expect(greeting()).toBe(text);
  });

  it.each([
    ["in the future", -5 * MIN, "agora"],
    ["59 s", 59 * SEC, "agora"],
    ["exactly 60 s", MIN, "há 1 min"],
    ["59 min 59 s", HOUR - SEC, "há 59 min"],
    ["one hour", HOUR, "há 1 h"],
    ["23 h 59 min", DAY - MIN, "há 23 h"],
    ["25 h", 25 * HOUR, "há 1 dia"],
    ["47 h 59 min", 2 * DAY - MIN, "há 1 dia"],
    ["48 h", 2 * DAY, "há 2 dias"],
    ["ten days", 10 * DAY, "há 10 dias"],
  ])("formatAge of %s ago", (_name, age, text) => {
    expect(formatAge(NOW.getTime() - age)).toBe(text);
  });

  it.each([
    ["today's midnight", MIDNIGHT, "Hoje"],
    ["now", NOW.getTime(), "Hoje"],
    ["1 ms before midnight", MIDNIGHT - 1, "Ontem"],
    ["one day before midnight", MIDNIGHT - DAY, "Ontem"],
    ["just past one day", MIDNIGHT - DAY - 1, "Últimos 7 dias"],
    ["seven days before", MIDNIGHT - 7 * DAY, "Últimos 7 dias"],
    ["just past seven days", MIDNIGHT - 7 * DAY - 1, "Últimos 30 dias"],
    ["thirty days before", MIDNIGHT - 30 * DAY, "Últimos 30 dias"],
    ["just past thirty days", MIDNIGHT - 30 * DAY - 1, "Mais antigas"],
  ])("dateBucket of %s", (_name, ms, text) => {
    expect(dateBucket(ms)).toBe(text);
  });

  it.each([
    ["today at midnight", MIDNIGHT, clock(MIDNIGHT)],
    [
      "today in the morning",
      MIDNIGHT + 9 * HOUR + 5 * MIN,
      clock(MIDNIGHT + 9 * HOUR + 5 * MIN),
    ],
    ["1 ms before midnight", MIDNIGHT - 1, "ontem"],
    ["yesterday's midnight", MIDNIGHT - DAY, "ontem"],
    ["the day before yesterday", MIDNIGHT - DAY - 1, day(MIDNIGHT - DAY - 1)],
    [
      "last year",
      new Date(2025, 11, 24).getTime(),
      day(new Date(2025, 11, 24).getTime()),
    ],
  ])("formatWhen of %s", (_name, ms, text) => {
    expect(formatWhen(ms)).toBe(text);
  });

  it("formatDay gives the day and the short month", () => {
    const ms = new Date(2026, 0, 5).getTime();
    expect(formatDay(ms)).toBe(day(ms));
    expect(formatDay(ms)).toMatch(/^5 de jan/);
    expect(clock(MIDNIGHT + 9 * HOUR + 5 * MIN)).toBe("09:05");
  });
});
