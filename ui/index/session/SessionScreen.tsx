import type { JSX } from "solid-js";
import { sessionList } from "../../store";
import { HOME_CRUMB, TopBar } from "../../TopBar";

export type SessionScreenProps = { id: string; focus?: string };

// TODO: the study session itself (conversation, composer, lesson map, tutor turns)
// comes with the sessions work. The shell builds one per session id.
export function SessionScreen(props: SessionScreenProps): JSX.Element {
  const title = () =>
    sessionList().find((session) => session.id === props.id)?.title ?? "…";
  return (
    <div class="screen">
      <TopBar crumbs={[HOME_CRUMB, { label: title() }]} />
    </div>
  );
}
