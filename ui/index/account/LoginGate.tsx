import type { JSX } from "solid-js";
import { afterSignIn } from "./afterSignIn";
import { SignInForms } from "./SignInForms";
import { WindowButtons } from "../../TopBar";
import { Mascot } from "../../mascot";

/** The whole window while no one is signed in. */
export function LoginGate(): JSX.Element {
  return (
    <div class="gate login-gate">
      <div class="gate-bar" data-drag-region>
        <div class="grow" data-drag-region />
        <WindowButtons />
      </div>
      <div class="gate-body">
        <div class="gate-card">
          <Mascot size={96} mood="happy" />
          <h1>Entre para começar</h1>
          <p class="gate-lede">
            O Nivora precisa de uma conta: é nela que fica o seu uso do tutor.
          </p>
          <SignInForms onSignedIn={(models) => void afterSignIn(models)} />
        </div>
      </div>
    </div>
  );
}
