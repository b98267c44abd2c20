import { createMemo, For, Show, type JSX } from "solid-js";
import type { ActivityDay } from "../../ipc";
import {
  activitySummary,
  dateKey,
  formatDay,
  navigate,
  reviewSummary,
  withFullStop,
} from "../../store";
import { Icon } from "../../controls";
import "./today.css";

export const HEAT_WEEKS = 18;
const DAYS_BACK = (HEAT_WEEKS - 1) * 7; // 119: the Sunday 17 weeks before this week's

/** 0 for no study, then 1-2, 3-6, 7-14 and 15 or more. */
export function heatLevel(total: number): number {
  if (total <= 0) return 0;
  if (total <= 2) return 1;
  if (total <= 6) return 2;
  if (total <= 14) return 3;
  return 4;
}

export type HeatCell = { date: Date; key: string };

/** The map's dates, week by week from the oldest, each week from Sunday. */
export function heatWeeks(now: Date = new Date()): HeatCell[][] {
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  const first = new Date(today);
  first.setDate(today.getDate() - today.getDay() - DAYS_BACK);
  const weeks: HeatCell[][] = [];
  for (let i = 0; i < HEAT_WEEKS; i++) {
    const week: HeatCell[] = [];
    for (let j = 0; j < 7; j++) {
      // Calendar days, not 24-hour steps, so a clock change keeps each cell on its date.
      const date = new Date(first);
      date.setDate(first.getDate() + 7 * i + j);
      week.push({ date, key: dateKey(date) });
    }
    weeks.push(week);
  }
  return weeks;
}

export function dayTitle(date: Date, day: ActivityDay | undefined): string {
  const parts: string[] = [];
  if (day && day.messages > 0)
    parts.push(day.messages === 1 ? "1 resposta" : `${day.messages} respostas`);
  if (day && day.reviews > 0)
    parts.push(day.reviews === 1 ? "1 revisão" : `${day.reviews} revisões`);
  return `${formatDay(date.getTime())}: ${parts.length ? parts.join(", ") : "sem estudo"}`;
}

/** The home screen's column of today: the streak, 18 weeks of study and the due reviews. */
export function TodayColumn(): JSX.Element {
  const report = () => activitySummary();
  const streak = () => report()?.streak ?? 0;
  const best = () => report()?.best ?? 0;
  const activeToday = () => report()?.today ?? false;
  const due = () => reviewSummary()?.due ?? 0;
  const nextDue = () => reviewSummary()?.next_due ?? null;

  const byDay = createMemo(() => {
    const map = new Map<string, ActivityDay>();
    for (const day of report()?.days ?? []) map.set(day.day, day);
    return map;
  });
  // Rebuilt with the report, which reloads at least once a day of use.
  const weeks = createMemo(() => {
    report();
    return heatWeeks();
  });
  const todayKey = () => dateKey(new Date());

  const subLine = () => {
    if (activeToday()) return "Hoje já conta. Volte amanhã para continuar.";
    if (streak() > 0) return "Estude hoje para não perder a sequência.";
    return "Responda numa sessão ou revise uma ideia para começar.";
  };
  const dueLine = () => {
    if (due() === 1) return "1 ideia para revisar";
    if (due() > 1) return `${due()} ideias para revisar`;
    return "Revisão em dia";
  };
  const dueHint = () => {
    if (due() > 0) return "Leva poucos minutos.";
    const next = nextDue();
    if (next !== null) return withFullStop(`Próxima em ${formatDay(next)}`);
    return "O que você aprende nas sessões volta aqui.";
  };

  return (
    <section class="today-column">
      <div class="today-head">
        <h2>Hoje</h2>
        <Show when={best() > 1}>
          <span class="today-best">Recorde: {best()} dias</span>
        </Show>
      </div>
      <div class="today-streak">
        <span class="flame" classList={{ lit: activeToday() }}>
          <Icon name="flame" size={18} />
        </span>
        <div>
          <strong>
            {streak() === 1 ? "1 dia seguido" : `${streak()} dias seguidos`}
          </strong>
          <p>{subLine()}</p>
        </div>
      </div>
      <div
        class="heat-map"
        role="img"
        aria-label="Dias de estudo nas últimas 18 semanas"
      >
        <For each={weeks()}>
          {(week) => (
            <div class="heat-week">
              <For each={week}>
                {(cell) => {
                  const day = () => byDay().get(cell.key);
                  const future = () => cell.key > todayKey();
                  const total = () =>
                    (day()?.reviews ?? 0) + (day()?.messages ?? 0);
                  return (
                    <span
                      class={`heat-cell l${heatLevel(total())}`}
                      classList={{
                        future: future(),
                        now: cell.key === todayKey(),
                      }}
                      data-day={cell.key}
                      title={future() ? undefined : dayTitle(cell.date, day())}
                    />
                  );
                }}
              </For>
            </div>
          )}
        </For>
      </div>
      <button
        type="button"
        class="today-review"
        classList={{ due: due() > 0 }}
        onClick={() => navigate({ name: "review" })}
      >
        <Icon name="repeat" size={15} />
        <span class="today-review-text">
          <strong>{dueLine()}</strong>
          <small>{dueHint()}</small>
        </span>
        <Show when={due() > 0}>
          <span class="today-review-tag">
            Revisar
            <Icon name="arrowRight" size={13} />
          </span>
        </Show>
      </button>
    </section>
  );
}
