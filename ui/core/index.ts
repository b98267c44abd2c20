// The page side of the desktop shell: command calls, channels and the window's close, and
// `quietly` for the calls nobody waits for. The shell's own page script supplies the invoke
// key; this module is bundled into the page.
import { Channel } from "./channel";
import { onCloseRequested } from "./close";
import { invoke, invokePlugin } from "./invoke";

export { Channel } from "./channel";
export type { ChannelMarker } from "./channel";
export { onCloseRequested } from "./close";
export { invoke, invokePlugin } from "./invoke";
export type { InvokeArgs, InvokeOptions } from "./invoke";
export { quietly } from "./quietly";
export {
  bridge,
  type Bridge,
  type DroppedFile,
  type FileDropEvent,
} from "./bridge";

export interface TestHook {
  invoke: typeof invoke;
  invokePlugin: typeof invokePlugin;
  Channel: typeof Channel;
  onCloseRequested: typeof onCloseRequested;
}

declare global {
  interface Window {
    __nivoraTest?: TestHook;
  }
}

// Only when WebDriver drives the app (--automation): end-to-end tests call commands through
// the real page and bridge.
if (typeof window !== "undefined" && window.__NIVORA_IPC__?.automation) {
  Object.defineProperty(window, "__nivoraTest", {
    value: Object.freeze({ invoke, invokePlugin, Channel, onCloseRequested }),
  });
}
