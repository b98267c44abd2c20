import type { JSX } from "solid-js";

// TODO: the sign-in forms come with the account work; this is the gate's frame.
export function LoginGate(): JSX.Element {
  return (
    <div class="gate login-gate">
      <div class="gate-bar" data-drag-region />
    </div>
  );
}
