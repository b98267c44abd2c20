import type { Settings } from "../../ipc";
import { currentAccount, HOSTED_PROVIDER_ID } from "../../store";
import { MODEL_INFO } from "../../tutor";

/** Whether the tutor can answer: a teacher model chosen and an account signed in. */
export function tutorReady(settings: Settings | null | undefined): boolean {
  if (!settings?.teacher?.model) return false;
  // The teacher is always the hosted service, which answers only a signed-in account.
  return Boolean(currentAccount());
}

export function modelName(id: string): string {
  return Object.hasOwn(MODEL_INFO, id) ? MODEL_INFO[id]!.name : id;
}

export type HostedProvider = {
  id: string;
  kind: string;
  name: string;
  base_url: string;
  api_key: string;
  has_key: boolean;
};

/** The hosted service as the settings list a provider; its key is the account. */
export function hostedProviderRecord(): HostedProvider {
  return {
    id: HOSTED_PROVIDER_ID,
    kind: "anthropic",
    name: "Nivora",
    base_url: "",
    api_key: "",
    has_key: Boolean(currentAccount()),
  };
}
