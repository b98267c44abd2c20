import type { JSX } from "solid-js";

// One stroke path per icon in a 24 × 24 box.
// TODO: the rest of the icon set comes with the shared widgets.
export const ICON_PATHS: Readonly<Record<string, string>> = {
  repeat:
    "M17 3l3 3-3 3M4 11V9a3 3 0 0 1 3-3h13M7 21l-3-3 3-3M20 13v2a3 3 0 0 1-3 3H4",
  chevronLeft: "M15 18l-6-6 6-6",
  chevronRight: "M9 18l6-6-6-6",
  send: "M5 12h14M13 6l6 6-6 6",
  graph:
    "M4 7a2 2 0 1 0 4 0 2 2 0 1 0-4 0M16 6a2 2 0 1 0 4 0 2 2 0 1 0-4 0M10 18a2 2 0 1 0 4 0 2 2 0 1 0-4 0M8 6.9l8-.8M7 8.8l4 7.4M17 7.8l-4 8.4",
  settings:
    "M19 9.7l2.4.2v4.2l-2.4.2-.4 1.1 1.5 1.8-2.9 2.9-1.8-1.5-1.1.4-.2 2.4H9.9l-.2-2.4-1.1-.4-1.8 1.5-2.9-2.9 1.5-1.8-.4-1.1-2.4-.2V9.9L5 9.7l.4-1.1-1.5-1.8 2.9-2.9 1.8 1.5L9.7 5l.2-2.4h4.2l.2 2.4 1.1.4 1.8-1.5 2.9 2.9-1.5 1.8zM15 12a3 3 0 1 1-6 0 3 3 0 1 1 6 0z",
  plus: "M12 5v14M5 12h14",
  home: "M3 11.5L12 4l9 7.5M5.5 9.5V20h13V9.5M10 20v-5h4v5",
  check: "M5 12l5 5 9-10",
  x: "M6 6l12 12M18 6L6 18",
  book: "M5 18.5v-13A2.5 2.5 0 0 1 7.5 3H19v13H7.5A2.5 2.5 0 0 0 5 18.5 2.5 2.5 0 0 0 7.5 21H19M9.5 7.5h5",
  sidebar:
    "M4.5 4.5h15A1.5 1.5 0 0 1 21 6v12a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18V6a1.5 1.5 0 0 1 1.5-1.5zM9 4.5v15",
  arrowRight: "M5 12h14M13 6l6 6-6 6",
  chevronDown: "M6 9l6 6 6-6",
  minus: "M5 12h14",
};

export type IconProps = { name: string; size?: number; class?: string };

/** A stroke icon; a name the set lacks keeps its box and draws nothing. */
export function Icon(props: IconProps): JSX.Element {
  return (
    <svg
      viewBox="0 0 24 24"
      width={props.size ?? 18}
      height={props.size ?? 18}
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      class={props.class}
    >
      <path d={ICON_PATHS[props.name]} />
    </svg>
  );
}
