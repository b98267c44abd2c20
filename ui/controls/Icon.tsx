import type { JSX } from "solid-js";

// One stroke path per icon in a 24 × 24 box, drawn with round caps and joins.
// Dots are segments 0.01 long that the round caps make round.
export const ICON_PATHS: Readonly<Record<string, string>> = {
  pen: "M4 20l1-4L16.5 4.5a2.1 2.1 0 0 1 3 3L8 19l-4 1zM14 7l3 3",
  mic: "M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0zM5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7",
  flame:
    "M12 3c1 3.5 6 6 6 11a6 6 0 0 1-12 0c0-2.5 1.2-4.3 2.5-5.5.3 2 1.3 3 2.5 3.5C10.5 9.5 10.5 6 12 3z",
  logout: "M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4M4 12h11M11 8l4 4-4 4",
  repeat:
    "M17 3l3 3-3 3M4 11V9a3 3 0 0 1 3-3h13M7 21l-3-3 3-3M20 13v2a3 3 0 0 1-3 3H4",
  highlighter:
    "M5 19l1.5-4.5L15 6l3 3-8.5 8.5zM13.5 7.5l3 3M16.5 3.5l4 4M4 20h3",
  eraser: "M4 15l9-9 5 5-9 9zM7 12l5 5M9 20h11",
  undo: "M9 14L4 9l5-5M4 9h10.5a5.5 5.5 0 0 1 0 11H11",
  redo: "M15 14l5-5-5-5M20 9H9.5a5.5 5.5 0 0 0 0 11H13",
  trash:
    "M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3",
  grid: "M4 4h16v16H4zM4 9.33h16M4 14.67h16M9.33 4v16M14.67 4v16",
  hand: "M8 14V6.5a1.5 1.5 0 0 1 3 0V12M11 12V4.5a1.5 1.5 0 0 1 3 0V12M14 12V6.5a1.5 1.5 0 0 1 3 0V15a6 6 0 0 1-6 6h-1a5.5 5.5 0 0 1-4.4-2.2l-3-4a1.5 1.5 0 0 1 2.4-1.8L8 14.5",
  chevronLeft: "M15 18l-6-6 6-6",
  chevronRight: "M9 18l6-6-6-6",
  send: "M5 12h14M13 6l6 6-6 6",
  stop: "M7 7h10v10H7z",
  graph:
    "M4 7a2 2 0 1 0 4 0 2 2 0 1 0-4 0M16 6a2 2 0 1 0 4 0 2 2 0 1 0-4 0M10 18a2 2 0 1 0 4 0 2 2 0 1 0-4 0M8 6.9l8-.8M7 8.8l4 7.4M17 7.8l-4 8.4",
  settings:
    "M19 9.7l2.4.2v4.2l-2.4.2-.4 1.1 1.5 1.8-2.9 2.9-1.8-1.5-1.1.4-.2 2.4H9.9l-.2-2.4-1.1-.4-1.8 1.5-2.9-2.9 1.5-1.8-.4-1.1-2.4-.2V9.9L5 9.7l.4-1.1-1.5-1.8 2.9-2.9 1.8 1.5L9.7 5l.2-2.4h4.2l.2 2.4 1.1.4 1.8-1.5 2.9 2.9-1.5 1.8zM15 12a3 3 0 1 1-6 0 3 3 0 1 1 6 0z",
  plus: "M12 5v14M5 12h14",
  home: "M3 11.5L12 4l9 7.5M5.5 9.5V20h13V9.5M10 20v-5h4v5",
  check: "M5 12l5 5 9-10",
  x: "M6 6l12 12M18 6L6 18",
  map: "M3 6.5L9 4l6 2.5L21 4v13.5L15 20l-6-2.5L3 20zM9 4v13.5M15 6.5V20",
  book: "M5 18.5v-13A2.5 2.5 0 0 1 7.5 3H19v13H7.5A2.5 2.5 0 0 0 5 18.5 2.5 2.5 0 0 0 7.5 21H19M9.5 7.5h5",
  attach:
    "M20 11.5l-8.2 8.2a5 5 0 0 1-7.1-7.1l8.5-8.5a3.5 3.5 0 0 1 5 5l-8.5 8.4a2 2 0 0 1-2.8-2.8L14.5 7",
  sparkle: "M12 3q1 8 9 9-8 1-9 9-1-8-9-9 8-1 9-9z",
  folder:
    "M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z",
  search: "M4 10.5a6.5 6.5 0 1 0 13 0 6.5 6.5 0 1 0-13 0M15.3 15.3L20 20",
  sidebar:
    "M4.5 4.5h15A1.5 1.5 0 0 1 21 6v12a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18V6a1.5 1.5 0 0 1 1.5-1.5zM9 4.5v15",
  arrowRight: "M5 12h14M13 6l6 6-6 6",
  target:
    "M3.5 12a8.5 8.5 0 1 0 17 0 8.5 8.5 0 1 0-17 0M9 12a3 3 0 1 0 6 0 3 3 0 1 0-6 0",
  layers: "M12 4l9 4.5-9 4.5-9-4.5zM3 15l9 4.5 9-4.5",
  dumbbell: "M3 12h18M7 7v10M17 7v10M4.5 9v6M19.5 9v6",
  flag: "M5 21V4M5 4h14l-3.5 4.5L19 13H5",
  clock: "M3.5 12a8.5 8.5 0 1 0 17 0 8.5 8.5 0 1 0-17 0M12 7.5V12l3 2",
  chevronDown: "M6 9l6 6 6-6",
  eye: "M2.5 12C5 7.5 8.2 5.5 12 5.5s7 2 9.5 6.5c-2.5 4.5-5.7 6.5-9.5 6.5s-7-2-9.5-6.5zM9.5 12a2.5 2.5 0 1 0 5 0 2.5 2.5 0 1 0-5 0",
  eyeOff:
    "M2.5 12C5 7.5 8.2 5.5 12 5.5s7 2 9.5 6.5c-2.5 4.5-5.7 6.5-9.5 6.5s-7-2-9.5-6.5zM9.5 12a2.5 2.5 0 1 0 5 0 2.5 2.5 0 1 0-5 0M4 4l16 16",
  refresh: "M20 12a8 8 0 1 1-8-8c2.2 0 4.3.9 5.8 2.4L20 8.5M20 4v4.5h-4.5",
  minus: "M5 12h14",
  move: "M12 3v18M3 12h18M9 6l3-3 3 3M9 18l3 3 3-3M6 9l-3 3 3 3M18 9l3 3-3 3",
  keyboard:
    "M4 6h16a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2zM6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10",
  expand: "M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
  fileText:
    "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8zM14 3v5h5M9 13h6M9 17h6",
  printer:
    "M7 8V3h10v5M7 17H5a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2M7 14h10v7H7z",
  key: "M11 8.5a4.5 4.5 0 1 0 9 0 4.5 4.5 0 1 0-9 0M12.3 11.7L4 20M6 18l2.5 2.5M8.5 15.5l2 2M16.5 7.5h.01",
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
