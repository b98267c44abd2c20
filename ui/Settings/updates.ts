import { updateState } from "../updater";

// TODO: the update flow brings `appVersion`, `checkForUpdate` and
// `installUpdate`; until it lands the version is unknown and the buttons do
// nothing. Switch these to re-exports of "../updater" then.
export { updateState };
export const appVersion = (): string => "";
export function checkForUpdate(): Promise<void> {
  return Promise.resolve();
}
export function installUpdate(): Promise<void> {
  return Promise.resolve();
}
