import type { DocumentRecord } from "../ipc";
import { formatDay } from "../store";

function outlineOf(doc: DocumentRecord): { depth?: unknown }[] {
  return Array.isArray(doc.outline)
    ? (doc.outline as { depth?: unknown }[])
    : [];
}

/** "12 páginas · 3 capítulos no sumário · importado em … · 2 sessões". */
export function detailsLine(doc: DocumentRecord, sessions: number): string {
  const outline = outlineOf(doc);
  let line = `${doc.pages} ${doc.pages === 1 ? "página" : "páginas"}`;
  if (outline.length > 0) {
    const chapters = outline.filter((entry) => entry.depth === 0).length;
    line += ` · ${chapters} capítulos no sumário`;
  }
  line += ` · importado em ${formatDay(doc.created_at)}`;
  if (sessions > 0)
    line += ` · ${sessions} ${sessions === 1 ? "sessão" : "sessões"}`;
  return line;
}
