// Times and dates as the learner reads them, in Brazilian Portuguese.

const DAY_MS = 86_400_000;

const clockFormat = new Intl.DateTimeFormat("pt-BR", {
  hour: "2-digit",
  minute: "2-digit",
});
const dayFormat = new Intl.DateTimeFormat("pt-BR", {
  day: "numeric",
  month: "short",
});

function localMidnight(date: Date): number {
  const d = new Date(date);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function sameLocalDate(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  );
}

export function greeting(): string {
  const hour = new Date().getHours();
  if (hour < 5) return "Boa madrugada";
  if (hour < 12) return "Bom dia";
  if (hour < 18) return "Boa tarde";
  return "Boa noite";
}

export function formatDay(ms: number): string {
  return dayFormat.format(ms);
}

export function formatWhen(ms: number): string {
  const when = new Date(ms);
  const today = new Date();
  if (sameLocalDate(when, today)) return clockFormat.format(ms);
  const yesterday = new Date(today);
  yesterday.setDate(today.getDate() - 1);
  if (sameLocalDate(when, yesterday)) return "ontem";
  return formatDay(ms);
}

export function formatAge(ms: number): string {
  const s = (Date.now() - ms) / 1000;
  if (s < 60) return "agora";
  if (s < 3_600) return `há ${Math.floor(s / 60)} min`;
  if (s < 86_400) return `há ${Math.floor(s / 3_600)} h`;
  const days = Math.floor(s / 86_400);
  return days === 1 ? "há 1 dia" : `há ${days} dias`;
}

// Days are counted as fixed 24-hour spans back from today's midnight.
export function dateBucket(ms: number): string {
  const t0 = localMidnight(new Date());
  if (ms >= t0) return "Hoje";
  if (ms >= t0 - DAY_MS) return "Ontem";
  if (ms >= t0 - 7 * DAY_MS) return "Últimos 7 dias";
  if (ms >= t0 - 30 * DAY_MS) return "Últimos 30 dias";
  return "Mais antigas";
}
