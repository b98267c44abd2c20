import type { Session } from "../../ipc";
import { dateBucket } from "../../store";

export type DrawerGrouping = "date" | "subject";
export type SessionGroup = { heading: string; sessions: Session[] };

export const DATE_BUCKETS = [
  "Hoje",
  "Ontem",
  "Últimos 7 dias",
  "Últimos 30 dias",
  "Mais antigas",
] as const;
export const NO_SUBJECT = "Sem matéria";

const subjectOrder = new Intl.Collator("pt-BR");

/** Plain lower-case containment: the palette's search is the one that folds accents. */
export function filterSessions(sessions: Session[], filter: string): Session[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return sessions;
  return sessions.filter((session) =>
    `${session.title} ${session.goal} ${session.subject ?? ""}`
      .toLowerCase()
      .includes(needle),
  );
}

/** Groups keep the list's order inside them. */
export function groupSessions(
  sessions: Session[],
  grouping: DrawerGrouping,
): SessionGroup[] {
  const groups = new Map<string, Session[]>();
  for (const session of sessions) {
    const heading =
      grouping === "date"
        ? dateBucket(session.updated_at)
        : session.subject || NO_SUBJECT;
    const group = groups.get(heading);
    if (group) group.push(session);
    else groups.set(heading, [session]);
  }
  const headings = [...groups.keys()];
  if (grouping === "date")
    headings.sort(
      (a, b) =>
        DATE_BUCKETS.indexOf(a as (typeof DATE_BUCKETS)[number]) -
        DATE_BUCKETS.indexOf(b as (typeof DATE_BUCKETS)[number]),
    );
  else
    headings.sort((a, b) =>
      a === NO_SUBJECT ? 1 : b === NO_SUBJECT ? -1 : subjectOrder.compare(a, b),
    );
  return headings.map((heading) => ({
    heading,
    sessions: groups.get(heading)!,
  }));
}

export function sessionCountLabel(count: number): string {
  return count === 1 ? "1 sessão" : `${count} sessões`;
}
