import { createSignal } from "solid-js";
import type { AccountRecord } from "../ipc";

// TODO: the account client replaces this with the first `account_get` answer
// (undefined until it arrives, null when signed out). Until it lands the frame
// behaves as if an account were present.
const PLACEHOLDER_ACCOUNT: AccountRecord = { email: "" };

export const [currentAccount, setCurrentAccount] = createSignal<
  AccountRecord | null | undefined
>(PLACEHOLDER_ACCOUNT);

export const needsLogin = () => currentAccount() === null;

export async function refreshAccount(): Promise<void> {}

/** The provider id of the maker's hosted tutor service in model references. */
export const HOSTED_PROVIDER_ID = "nivora";
