import { createSignal } from "solid-js";
import {
  ACCOUNT_USED_EVENT,
  HOSTED_PROVIDER_ID,
  ipcCommands,
  type AccountRecord,
} from "../../ipc";

export { ACCOUNT_USED_EVENT, HOSTED_PROVIDER_ID };
/** The version of the terms that a sign-up accepts. */
export const TERMS_VERSION = "2026-10-29";

// The maker's site; a build may point it elsewhere.
const SITE_URL: string =
  (import.meta.env.VITE_NIVORA_SITE_URL as string | undefined) ||
  "https://nivora.app";
export const TERMS_URL = `${SITE_URL}/termos`;
export const PRIVACY_URL = `${SITE_URL}/privacidade`;

export const USED_REFRESH_DELAY_MS = 800;

const [account, setAccount] = createSignal<AccountRecord | null | undefined>(
  undefined,
);

/** Undefined until the first `account_get` has answered, null when signed out. */
export const currentAccount = account;
export const needsLogin = () => account() === null;

// Bumped by every change of the account; a refresh that started before the
// last change answers too late to apply (a sign-out during a refresh must win).
let generation = 0;

/** Sets the account after a sign-in, a rename, a sign-out or a deletion. */
export function setCurrentAccount(value: AccountRecord | null | undefined) {
  generation++;
  setAccount(() => value);
}

/**
 * Asks the back end who is signed in. A failure keeps the account as it was,
 * except that an account still unknown becomes null (the gate shows).
 */
export async function refreshAccount(): Promise<void> {
  const mine = ++generation;
  let answer: AccountRecord | null;
  try {
    answer = await ipcCommands.accountGet();
  } catch {
    if (mine === generation && account() === undefined) setAccount(null);
    return;
  }
  if (mine === generation) setAccount(() => answer ?? null);
}

/** Signs out here; a failure rejects and changes nothing. */
export async function signOut(): Promise<void> {
  await ipcCommands.accountLogout();
  setCurrentAccount(null);
}

const KNOWN_KEY = "account.known";

/** Whether an account has ever signed in through the forms on this computer. */
export function accountKnown(): boolean {
  try {
    return localStorage.getItem(KNOWN_KEY) === "1";
  } catch {
    return false;
  }
}

export function markAccountKnown(): void {
  try {
    localStorage.setItem(KNOWN_KEY, "1");
  } catch {
    // Without storage the forms open on sign-up next time; nothing else breaks.
  }
}

// Every hosted-model call may change what the account may use. A burst of
// calls gives one refresh, 800 ms after the last.
let usedTimer: ReturnType<typeof setTimeout> | undefined;

function onAccountUsed(): void {
  clearTimeout(usedTimer);
  usedTimer = setTimeout(() => void refreshAccount(), USED_REFRESH_DELAY_MS);
}

if (typeof window !== "undefined") {
  window.addEventListener(ACCOUNT_USED_EVENT, onAccountUsed);
}
