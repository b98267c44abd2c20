import { createMemo, createSignal, type Accessor } from "solid-js";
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

/** A group that lasts while its heading does; its sessions change in place. */
export type KeptGroup = { heading: string; sessions: Accessor<Session[]> };
type Kept = { group: KeptGroup; set: (sessions: Session[]) => void };

const sameItems = <T>(a: readonly T[], b: readonly T[]) =>
  a.length === b.length && a.every((item, i) => item === b[i]);

/** The groups of `groupSessions`, as objects kept from one change to the next: a filter
 *  keystroke that hides or shows a few sessions touches only their rows, not every group's. */
export function createSessionGroups(
  sessions: Accessor<Session[]>,
  grouping: Accessor<DrawerGrouping>,
): Accessor<KeptGroup[]> {
  let kept = new Map<string, Kept>();
  const groups = createMemo<KeptGroup[]>(
    () => {
      const next = new Map<string, Kept>();
      const list = groupSessions(sessions(), grouping()).map(
        ({ heading, sessions: members }) => {
          let entry = kept.get(heading);
          if (entry) {
            entry.set(members);
          } else {
            const [groupMembers, setMembers] = createSignal(members, {
              equals: sameItems,
            });
            entry = {
              group: { heading, sessions: groupMembers },
              set: setMembers,
            };
          }
          next.set(heading, entry);
          return entry.group;
        },
      );
      kept = next;
      return list;
    },
    [],
    { equals: sameItems },
  );
  return groups;
}

export function sessionCountLabel(count: number): string {
  return count === 1 ? "1 sessão" : `${count} sessões`;
}
