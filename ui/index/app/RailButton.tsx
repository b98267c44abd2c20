import { Show, type JSX } from "solid-js";
import { Icon } from "../../controls";

export type RailButtonProps = {
  icon: string;
  label: string;
  active: boolean;
  badge?: boolean;
  onClick: () => void;
};

export function RailButton(props: RailButtonProps): JSX.Element {
  return (
    <button
      type="button"
      class="rail-btn"
      classList={{ active: props.active }}
      title={props.label}
      aria-label={props.label}
      onClick={() => props.onClick()}
    >
      <Icon name={props.icon} size={18} />
      <Show when={props.badge}>
        <span class="rail-badge" />
      </Show>
    </button>
  );
}
