/** An entry of a document's outline, as the library stores it. */
export type OutlineEntry = { title: string; page: number; depth: number };

export const OUTLINE_MAX = 400;
export const OUTLINE_MAX_DEPTH = 3;

export type OutlineNode = {
  title: string;
  dest: string | unknown[] | null;
  items: OutlineNode[];
};

/** What readOutline needs of an opened pdf.js document. */
export type OutlineSource = {
  getOutline(): Promise<OutlineNode[] | null>;
  getDestination(id: string): Promise<unknown[] | null>;
  getPageIndex(ref: never): Promise<number>;
};

async function pageOf(doc: OutlineSource, dest: OutlineNode["dest"]) {
  try {
    const explicit =
      typeof dest === "string" ? await doc.getDestination(dest) : dest;
    const target = explicit?.[0];
    if (Number.isInteger(target)) return (target as number) + 1;
    if (target && typeof target === "object") {
      return (await doc.getPageIndex(target as never)) + 1;
    }
  } catch {
    // An unresolvable destination leaves the entry out.
  }
  return 0;
}

/** The outline, depth first, at most OUTLINE_MAX entries of depths 0 to OUTLINE_MAX_DEPTH. */
export async function readOutline(doc: OutlineSource): Promise<OutlineEntry[]> {
  let roots: OutlineNode[] | null;
  try {
    roots = await doc.getOutline();
  } catch {
    return [];
  }
  const entries: OutlineEntry[] = [];
  // Returns false once the limit stops the whole walk.
  const walk = async (
    nodes: OutlineNode[],
    depth: number,
  ): Promise<boolean> => {
    for (const node of nodes) {
      if (entries.length >= OUTLINE_MAX) return false;
      const page = await pageOf(doc, node.dest);
      const title = String(node.title ?? "")
        .replace(/\s+/g, " ")
        .trim();
      if (title && page) entries.push({ title, page, depth });
      if (node.items?.length && depth < OUTLINE_MAX_DEPTH) {
        if (!(await walk(node.items, depth + 1))) return false;
      }
    }
    return true;
  };
  await walk(roots ?? [], 0);
  return entries;
}
