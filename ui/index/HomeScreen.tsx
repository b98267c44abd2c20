import type { JSX } from "solid-js";
import { goalDraft, greeting, setGoalDraft } from "../store";
import { TopBar } from "../TopBar";

/**
 * Where every session begins.
 * TODO: the mode switch, onboarding, material menu, starting a session and the
 * two columns come with the home screen; this is its hero and goal box.
 */
export function HomeScreen(): JSX.Element {
  return (
    <div class="screen home-screen">
      <TopBar crumbs={[{ label: "Início" }]} />
      <div class="scroll">
        <div class="hero">
          <p class="greet">{greeting()}</p>
          <h1>O que você quer entender?</h1>
          <p class="lede">
            O tutor descobre até onde vai o seu entendimento e ensina a partir
            dali, um passo por vez.
          </p>
          <div class="prompt">
            <textarea
              id="goal-input"
              rows={2}
              placeholder="Ex.: por que a regra da cadeia funciona"
              value={goalDraft()}
              onInput={(event) => setGoalDraft(event.currentTarget.value)}
            />
            <div class="prompt-bar">
              <span class="grow" />
              <span class="hint">Enter para começar</span>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
