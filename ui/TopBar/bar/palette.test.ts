import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchResult, Session } from "../../ipc";
import { currentRoute, goalDraft, navigate, setGoalDraft } from "../../store";
import {
  keepUnchanged,
  markWords,
  matchingActions,
  paletteItems,
  paletteStatus,
  queryWords,
  snippetSegments,
  type PaletteItem,
  type Segment,
} from "./palette";

const EMPTY: SearchResult = {
  sessions: [],
  messages: [],
  ideas: [],
  passages: [],
};

const FOUND: SearchResult = {
  sessions: [{ id: "s1", title: "Limites", goal: "Entender limites" }],
  messages: [
    {
      id: "m1",
      session_id: "s1",
      session_title: "Limites",
      role: "user",
      snippet: "o \u0002limite\u0003 lateral",
    },
    {
      id: "m2",
      session_id: "s1",
      session_title: "Limites",
      role: "assistant",
      snippet: "um \u0002limite\u0003",
    },
  ],
  ideas: [{ id: "n1", label: "Limite", statement: "O valor de aproximação" }],
  passages: [
    { doc_id: "d1", doc_title: "Apostila", page: 3, snippet: "abcd" },
    { doc_id: "d1", doc_title: "Apostila", page: 3, snippet: "wxyz" },
  ],
};

const marked = (segments: Segment[]) =>
  segments.map((s) => (s.mark ? `[${s.text}]` : s.text)).join("");

const items = (q: string, result: SearchResult | null = null) =>
  paletteItems({
    q,
    result,
    sessions: [],
    due: 0,
    setGoalDraft,
  });

beforeEach(() => {
  navigate({ name: "home" });
  setGoalDraft("");
});

describe("words", () => {
  it.each([
    ["accents and case fold", "Função  DERIVADA", ["funcao", "derivada"]],
    ["punctuation splits", "f(x)=x²+1", ["f", "x", "x²", "1"]],
    ["only punctuation has none", "?!", []],
  ])("%s", (_name, q, words) => {
    expect(queryWords(q)).toEqual(words);
  });
});

describe("actions", () => {
  it.each([
    ["'rev' by the label", "rev", ["Revisar agora"]],
    ["'flash' by the synonyms", "flash", ["Revisar agora"]],
    [
      "'config' keeps at most 3",
      "config",
      ["Sua conta", "Ditado e microfone", "Jeito do tutor"],
    ],
    [
      "'?!' narrows nothing",
      "?!",
      ["Novo objetivo", "Revisar agora", "Importar PDF"],
    ],
    ["every word must match", "revisao pdf", []],
  ])("%s", (_name, q, labels) => {
    expect(matchingActions(queryWords(q)).map((a) => a.label)).toEqual(labels);
  });
});

describe("marks", () => {
  it.each([
    [
      "every occurrence",
      "Cálculo do cálculo",
      ["calc"],
      "[Cálc]ulo do [cálc]ulo",
    ],
    [
      "several words",
      "Regra da cadeia",
      ["regra", "cadeia"],
      "[Regra] da [cadeia]",
    ],
    // Text already decomposed loses its marks on folding: positions would shift.
    [
      "nothing when folding changes the length",
      "Ca\u0301lculo",
      ["calc"],
      "Ca\u0301lculo",
    ],
    ["no words, no marks", "Limites", [], "Limites"],
  ])("%s", (_name, text, words, expected) => {
    expect(marked(markWords(text, words))).toBe(expected);
  });

  it("turns the snippet's markers into marks and drops them", () => {
    expect(marked(snippetSegments("a \u0002b\u0003 c \u0002d\u0003"))).toBe(
      "a [b] c [d]",
    );
    expect(marked(snippetSegments("<img src=x onerror=alert(1)>"))).toBe(
      "<img src=x onerror=alert(1)>",
    );
  });
});

describe("items", () => {
  it("lists 4 recent sessions and every action for an empty query", () => {
    const sessions = ["a", "b", "c", "d", "e"].map(
      (id) =>
        ({
          id,
          title: id,
          mode: "teach",
          phase: "plan",
          message_count: 1,
          updated_at: Date.now(),
        }) as Session,
    );
    const list = paletteItems({
      q: " ",
      result: null,
      sessions,
      due: 3,
      setGoalDraft,
    });
    expect(list.slice(0, 5).map((i) => `${i.group}:${i.key}`)).toEqual([
      "Recentes:sa",
      "Recentes:sb",
      "Recentes:sc",
      "Recentes:sd",
      "Ações:aNovo objetivo",
    ]);
    expect(marked(list[0]!.subtitle)).toBe("Planejando · 1 mensagem · agora");
    expect(list.find((i) => i.key === "aRevisar agora")?.hint).toBe(
      "3 para hoje",
    );
    expect(list).toHaveLength(4 + 9);
  });

  it("orders the groups, keeps every key unique and ends with the tutor", () => {
    const list = items("limite", FOUND);
    expect(list.map((i) => `${i.group}:${i.key}`)).toEqual([
      "Sessões:ss1",
      "Nas conversas:mm1",
      "Nas conversas:mm2",
      "Ideias aprendidas:in1",
      "Nos PDFs:pd1:3:4:0",
      "Nos PDFs:pd1:3:4:1",
      "Tutor:ask",
    ]);
    expect(new Set(list.map((i) => i.key)).size).toBe(list.length);
    expect(list.map((i) => i.icon)).toEqual([
      "layers",
      "pen",
      "sparkle",
      "graph",
      "book",
      "book",
      "arrowRight",
    ]);
    expect(list.map((i) => marked(i.subtitle))).toEqual([
      "Entender [limite]s",
      "Você em Limites",
      "Tutor em Limites",
      "O valor de aproximação",
      "Apostila · p. 3",
      "Apostila · p. 3",
      "Começa uma sessão com o tutor",
    ]);
    expect(marked(list[6]!.title)).toBe("Aprender sobre “limite”");
  });

  it.each([
    ["a found session", "ss1", { name: "session", id: "s1" }],
    ["a message", "mm2", { name: "session", id: "s1", focus: "m2" }],
    ["an idea", "in1", { name: "graph", focus: "n1" }],
    ["a passage", "pd1:3:4:1", { name: "library", doc: "d1", page: 3 }],
  ])("running %s opens its place", (_name, key, route) => {
    items("limite", FOUND)
      .find((i) => i.key === key)!
      .run();
    expect(currentRoute()).toEqual(route);
  });

  it("hands the query to the goal box and goes home for the tutor", () => {
    vi.useFakeTimers();
    navigate({ name: "graph" });
    items("  derivadas ", EMPTY).at(-1)!.run();
    expect(goalDraft()).toBe("derivadas");
    expect(currentRoute()).toEqual({ name: "home" });
    vi.useRealTimers();
  });

  it.each([
    ["empty query", "", null, null],
    ["no answer yet", "lim", null, "Procurando…"],
    [
      "four empty lists",
      "lim",
      EMPTY,
      "Nada nas sessões, nas conversas, nas ideias ou nos PDFs.",
    ],
    ["something found", "lim", FOUND, null],
  ])("status line: %s", (_name, q, result, line) => {
    expect(paletteStatus(q, result)).toBe(line);
  });
});

describe("keepUnchanged", () => {
  const item: PaletteItem = {
    key: "aRevisar agora",
    group: "Ações",
    run: () => {},
    icon: "repeat",
    title: [{ text: "Revisar agora", mark: false }],
    subtitle: [],
    hint: "3 para hoje",
  };
  // Every part of a row's view: a change in any one draws the row anew.
  it.each<[string, Partial<PaletteItem>]>([
    ["the group", { group: "Recentes" }],
    ["the icon", { icon: "book" }],
    ["the status dot", { dot: "live" }],
    ["the hint", { hint: "4 para hoje" }],
    ["the title's lines", { twoLines: true }],
    ["the badge", { badge: true }],
    ["a title's mark", { title: [{ text: "Revisar agora", mark: true }] }],
    ["the title's text", { title: [{ text: "Revisar já", mark: false }] }],
    ["the subtitle", { subtitle: [{ text: "x", mark: false }] }],
  ])("takes the new item when %s changes", (_name, change) => {
    const next = { ...item, ...change };
    expect(keepUnchanged([item], [next])[0]).toBe(next);
  });

  it("keeps the shown item for the same view, by key, in the new order", () => {
    const other = { ...item, key: "aBiblioteca", title: [] };
    const same = { ...item, title: [{ text: "Revisar agora", mark: false }] };
    const moved = { ...other };
    const kept = keepUnchanged([item, other], [moved, same]);
    expect(kept[0]).toBe(other);
    expect(kept[1]).toBe(item);
    const renamed = { ...item, key: "aOutro" };
    expect(keepUnchanged([item], [renamed])[0]).toBe(renamed);
  });
});
