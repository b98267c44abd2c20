// Light on purpose: the home screen imports this in the first page load.
export * from "./state";
export { MicButton, type MicButtonProps } from "./MicButton";
