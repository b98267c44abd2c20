import { Show, type JSX } from "solid-js";
import { Icon, IconButton } from "../../controls";

export type RailButtonProps = {
  icon: string;
  label: string;
  active: boolean;
  badge?: boolean;
  onClick: () => void;
};

export function RailButton(props: RailButtonProps): JSX.Element {
  return (
    <IconButton
      class="rail-btn"
      classList={{ active: props.active }}
      label={props.label}
      onClick={() => props.onClick()}
    >
      <Icon name={props.icon} size={18} />
      <Show when={props.badge}>
        <span class="rail-badge" />
      </Show>
    </IconButton>
  );
}
