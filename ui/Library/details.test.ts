// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { DocumentRecord } from "../ipc";
import { formatDay } from "../store";
import { detailsLine } from "./details";

const doc = (pages: number, outline: unknown[]): DocumentRecord => ({
  id: "d",
  title: "t",
  file_name: "t.pdf",
  pages,
  chars: 1000,
  outline: outline as DocumentRecord["outline"],
  created_at: Date.UTC(2026, 2, 10, 15),
});

const entries = (top: number, nested: number) => [
  ...Array.from({ length: top }, () => ({ title: "c", page: 1, depth: 0 })),
  ...Array.from({ length: nested }, () => ({ title: "s", page: 1, depth: 1 })),
];

describe("detailsLine", () => {
  const day = formatDay(Date.UTC(2026, 2, 10, 15));
  const cases: [string, DocumentRecord, number, string][] = [
    ["one page", doc(1, []), 0, `1 página · importado em ${day}`],
    [
      "chapters are the top-level entries",
      doc(30, entries(5, 20)),
      0,
      `30 páginas · 5 capítulos no sumário · importado em ${day}`,
    ],
    [
      "one session",
      doc(2, []),
      1,
      `2 páginas · importado em ${day} · 1 sessão`,
    ],
    [
      "two sessions",
      doc(2, entries(2, 1)),
      2,
      `2 páginas · 2 capítulos no sumário · importado em ${day} · 2 sessões`,
    ],
    [
      "an outline that did not parse",
      doc(3, null as unknown as unknown[]),
      0,
      `3 páginas · importado em ${day}`,
    ],
  ];
  for (const [name, record, sessions, line] of cases) {
    it(name, () => expect(detailsLine(record, sessions)).toBe(line));
  }
});
