import { bridge, invokePlugin } from "../core";

/** The window the page runs in, addressed by its label. */
export class AppWindow {
  constructor(readonly label: string) {}

  minimize(): Promise<null> {
    return invokePlugin("window", "minimize", { label: this.label });
  }

  toggleMaximize(): Promise<null> {
    return invokePlugin("window", "toggle_maximize", { label: this.label });
  }

  close(): Promise<null> {
    return invokePlugin("window", "close", { label: this.label });
  }

  /** Moves the window with the pointer; only while the button of the last press is held. */
  startDragging(): Promise<null> {
    return invokePlugin("window", "start_dragging", { label: this.label });
  }

  isMaximized(): Promise<boolean> {
    return invokePlugin("window", "is_maximized", { label: this.label });
  }
}

/** The page's own window; outside the shell it is the label "main". */
export function getCurrentWindow(): AppWindow {
  let label = "main";
  try {
    label = bridge().label;
  } catch {
    // Outside the desktop shell (unit tests): calls on it reject when made.
  }
  return new AppWindow(label);
}
