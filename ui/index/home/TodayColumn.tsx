import type { JSX } from "solid-js";

// TODO: streak, activity map and today's reviews come with the review work.
export function TodayColumn(): JSX.Element {
  return <section class="today-column" />;
}
