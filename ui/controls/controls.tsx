import { For, Show, type JSX, type ParentProps } from "solid-js";

export type SegmentedOption = { id: string; label: string; aria?: string };

export type SegmentedProps = {
  options: readonly SegmentedOption[];
  value: string;
  onChange: (id: string) => void;
  class?: string;
  /** The group's accessible name. */
  label?: string;
};

/** A row of radio buttons sharing the width; the chosen one is "on". */
export function Segmented(props: SegmentedProps): JSX.Element {
  return (
    <div
      role="radiogroup"
      aria-label={props.label}
      class={props.class ? `seg full ${props.class}` : "seg full"}
    >
      <For each={props.options}>
        {(option) => (
          <button
            type="button"
            role="radio"
            aria-checked={option.id === props.value}
            aria-label={option.aria}
            classList={{ on: option.id === props.value }}
            onClick={() => props.onChange(option.id)}
          >
            {option.label}
          </button>
        )}
      </For>
    </div>
  );
}

export type SwitchProps = {
  on: boolean;
  label: string;
  onChange: (on: boolean) => void;
};

export function Switch(props: SwitchProps): JSX.Element {
  return (
    <button
      type="button"
      role="switch"
      class="switch"
      classList={{ on: props.on }}
      aria-label={props.label}
      aria-checked={props.on}
      onClick={() => props.onChange(!props.on)}
    >
      <span class="switch-knob" />
    </button>
  );
}

export type SettingsRowProps = ParentProps<{
  title: string;
  hint?: JSX.Element;
  /** The control goes under the text instead of beside it. */
  stack?: boolean;
}>;

export function SettingsRow(props: SettingsRowProps): JSX.Element {
  return (
    <div class="row" classList={{ stack: props.stack }}>
      <div class="row-text">
        <div class="row-title">{props.title}</div>
        <Show when={props.hint}>
          <div class="row-hint">{props.hint}</div>
        </Show>
      </div>
      <div class="row-control">{props.children}</div>
    </div>
  );
}

export type CardProps = ParentProps<{
  title: string;
  line?: string;
  class?: string;
}>;

/** A group of rows with its heading and line. */
export function Card(props: CardProps): JSX.Element {
  return (
    <section class={props.class ? `card ${props.class}` : "card"}>
      <div class="card-head">
        <h3>{props.title}</h3>
        <Show when={props.line}>
          <p>{props.line}</p>
        </Show>
      </div>
      {props.children}
    </section>
  );
}
