import type { JSX } from "solid-js";

export type ContinueColumnProps = {
  starters: string[];
  onStarter: (text: string) => void;
};

// TODO: the sessions to continue and the goal suggestions come with the sessions work.
export function ContinueColumn(_props: ContinueColumnProps): JSX.Element {
  return <section class="continue-column" />;
}
