import type { JSX } from "solid-js";
import { Card, SettingsRow, Switch } from "../controls";
import { remindReviews, setRemindReviews } from "../store";

/** The reminder's switch, for the tutor tab of the settings. */
export function RemindersCard(): JSX.Element {
  return (
    <Card title="Lembretes">
      <SettingsRow
        title="Avisar das revisões"
        hint="Uma notificação por dia, a partir das 9h, quando houver ideias para revisar e o Nivora estiver em segundo plano."
      >
        <Switch
          label="Avisar das revisões"
          on={remindReviews()}
          onChange={setRemindReviews}
        />
      </SettingsRow>
    </Card>
  );
}
