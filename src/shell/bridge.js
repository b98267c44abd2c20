// The shell's own page script, injected at document start into the app's top frame only. It
// carries this run's invoke key for the page's `core` module, receives channel batches from the
// shell, answers the shell's question before a close, and runs the window's drag regions. User
// scripts are outside the page's policy.
(function () {
  "use strict";
  if (window.__NIVORA_IPC__) return;
  const config = __NIVORA_CONFIG__;

  let receiver = null;
  let closeHandler = null;
  const dropListeners = new Set();
  const ipc = Object.freeze({
    key: config.key,
    label: config.label,
    automation: config.automation,
    endpoint: config.endpoint,
    keyHeader: config.keyHeader,
    channelsHeader: config.channelsHeader,
    // Called by the shell with [[id, n, message] | [id, 0], ...]. Before `core` listens there
    // are no channels, so nothing is lost by dropping.
    deliver(batch) {
      if (receiver) receiver(batch);
    },
    receive(fn) {
      receiver = fn;
    },
    // Called by the shell when the window manager asks to close; the window stays open until
    // the answer settles (or the shell stops waiting), so the page's pending work is saved.
    closeRequested() {
      return closeHandler ? closeHandler() : undefined;
    },
    onCloseRequested(fn) {
      closeHandler = fn;
    },
    // Called by the shell for a drag of local files from another program, which the page sees
    // no DOM events of: {type: "over"}, {type: "leave"}, {type: "drop", files: [{token, name,
    // size}]}. Returns the function that removes the listener.
    fileDrop(event) {
      for (const fn of [...dropListeners]) {
        try {
          fn(event);
        } catch (error) {
          console.error(error);
        }
      }
    },
    onFileDrop(fn) {
      dropListeners.add(fn);
      return () => dropListeners.delete(fn);
    },
  });
  Object.defineProperty(window, "__NIVORA_IPC__", {
    value: ipc,
    enumerable: false,
  });

  function windowCommand(command) {
    const headers = { "content-type": "application/json" };
    headers[config.keyHeader] = config.key;
    fetch(config.endpoint + encodeURIComponent("plugin:window|" + command), {
      method: "POST",
      headers,
      body: JSON.stringify({ label: config.label }),
    }).catch(() => {});
  }

  // Drag regions: an element marked data-drag-region moves the window when pressed on itself
  // (data-drag-region="deep": anywhere inside it). An interactive element on the way up, without
  // the marker, keeps the press for itself.
  const INTERACTIVE =
    "button, a[href], input, select, textarea, label, summary, [contenteditable]:not([contenteditable='false'])," +
    " [tabindex]:not([tabindex='-1']), [role='button'], [role='link'], [role='menuitem'], [role='tab']," +
    " [role='checkbox'], [role='radio'], [role='switch'], [role='option']";
  const MARKER = "data-drag-region";
  const DRAG_THRESHOLD_PX = 3; // a plain click on the bar must not start a window move

  function startsDrag(event) {
    for (const node of event.composedPath()) {
      if (!(node instanceof Element)) break;
      if (node.hasAttribute(MARKER)) {
        return node.getAttribute(MARKER) === "deep" || node === event.target;
      }
      if (node.matches(INTERACTIVE)) return false;
    }
    return false;
  }

  let armed = null;
  window.addEventListener(
    "mousedown",
    (event) => {
      armed = null;
      if (event.button !== 0 || !startsDrag(event)) return;
      event.preventDefault();
      // Every second press of a run of quick presses is a double press.
      if (event.detail % 2 === 0) {
        windowCommand("internal_toggle_maximize");
      } else {
        armed = { x: event.screenX, y: event.screenY };
      }
    },
    true,
  );
  window.addEventListener(
    "mousemove",
    (event) => {
      if (!armed) return;
      if ((event.buttons & 1) === 0) {
        armed = null;
        return;
      }
      const travelled = Math.hypot(
        event.screenX - armed.x,
        event.screenY - armed.y,
      );
      if (travelled < DRAG_THRESHOLD_PX) return;
      armed = null;
      windowCommand("start_dragging");
    },
    true,
  );
  window.addEventListener("mouseup", () => (armed = null), true);
})();

// What the script uses of the page, for the linter. It stays last: the shell puts this run's
// settings in place of the first mention of the config's name, which is the one above.
/* global window, fetch, console, Element, __NIVORA_CONFIG__ */
