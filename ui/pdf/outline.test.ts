// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readOutline, type OutlineNode, type OutlineSource } from "./outline";

const ref = (index: number) => ({ num: index + 10, gen: 0, index });

function source(
  roots: OutlineNode[] | null,
  named: Record<string, unknown[]> = {},
): OutlineSource {
  return {
    getOutline: () => Promise.resolve(roots),
    getDestination: (id) => Promise.resolve(named[id] ?? null),
    getPageIndex: (r: never) => {
      const index = (r as { index?: number }).index;
      return index === undefined
        ? Promise.reject(new Error("bad ref"))
        : Promise.resolve(index);
    },
  };
}

const node = (
  title: string,
  dest: OutlineNode["dest"],
  items: OutlineNode[] = [],
) => ({
  title,
  dest,
  items,
});

describe("readOutline", () => {
  it("resolves references, page numbers and named destinations", async () => {
    const entries = await readOutline(
      source(
        [
          node("  Capítulo\n 1 ", [ref(0), { name: "XYZ" }]),
          node("Por número", [4, { name: "Fit" }]),
          node("Nomeado", "cap3"),
        ],
        { cap3: [ref(9)] },
      ),
    );
    expect(entries).toEqual([
      { title: "Capítulo 1", page: 1, depth: 0 },
      { title: "Por número", page: 5, depth: 0 },
      { title: "Nomeado", page: 10, depth: 0 },
    ]);
  });

  it("leaves out unresolvable and untitled entries but walks their children", async () => {
    const entries = await readOutline(
      source([
        node("Perdido", "nowhere", [node("Filho", [ref(1)])]),
        node("Quebrado", [{ bad: true }], [node("Neto", [ref(2)])]),
        node("   ", [ref(3)], [node("Sob vazio", [ref(3)])]),
      ]),
    );
    expect(entries).toEqual([
      { title: "Filho", page: 2, depth: 1 },
      { title: "Neto", page: 3, depth: 1 },
      { title: "Sob vazio", page: 4, depth: 1 },
    ]);
  });

  it("stops at depth 3", async () => {
    let deep = node("d5", [ref(0)]);
    for (let d = 4; d >= 0; d--) deep = node(`d${d}`, [ref(0)], [deep]);
    const entries = await readOutline(source([deep]));
    expect(entries.map((e) => [e.title, e.depth])).toEqual([
      ["d0", 0],
      ["d1", 1],
      ["d2", 2],
      ["d3", 3],
    ]);
  });

  it("keeps the first 400 of 1,000 entries in depth-first order", async () => {
    const roots = Array.from({ length: 100 }, (_, i) =>
      node(
        `c${i}`,
        [ref(i)],
        Array.from({ length: 9 }, (_, j) => node(`c${i}.${j}`, [ref(i)])),
      ),
    );
    const entries = await readOutline(source(roots));
    expect(entries).toHaveLength(400);
    expect(entries[0]!.title).toBe("c0");
    expect(entries[1]!.title).toBe("c0.0");
    expect(entries[399]!.title).toBe("c39.8");
  });

  it("gives an empty list without an outline or when reading it fails", async () => {
    expect(await readOutline(source(null))).toEqual([]);
    const failing = source([]);
    failing.getOutline = () => Promise.reject(new Error("broken"));
    expect(await readOutline(failing)).toEqual([]);
  });
});
