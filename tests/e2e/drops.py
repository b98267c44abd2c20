"""Drags from another program onto the app's window, through the X server's drag protocol: the
source is tests/e2e/drag_source.py, the pointer the rig's. Shared by the suites that drop."""

import os
import queue
import shutil
import subprocess
import sys
import threading

from rig import SUBPROCESS_TIMEOUT_S, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))

# What the page saw: the types of the first DOM dragenter, the DOM events, the DOM drops, the
# overlay's texts and icon size while shown, and what the shell told it of drags it took.
WATCH = """
const seen = window.__dragSeen = { types: null, events: 0, drops: 0, overlays: [], shell: [] };
window.addEventListener("dragenter", (e) => {
    seen.types ??= [...e.dataTransfer.types];
    seen.events++;
}, true);
window.addEventListener("dragover", () => { seen.events++; }, true);
window.addEventListener("dragleave", () => { seen.events++; }, true);
window.addEventListener("drop", () => { seen.drops++; }, true);
window.__NIVORA_IPC__.onFileDrop((e) => {
    seen.shell.push(e.type === "drop" ? { type: e.type, files: e.files } : { type: e.type });
});
new MutationObserver(() => {
    const overlay = document.querySelector(".drop-overlay");
    if (overlay) {
        const icon = overlay.querySelector("svg")?.getAttribute("width");
        seen.overlays.push([overlay.innerText, icon]);
    }
}).observe(document.body, { childList: true, subtree: true });
window.__stayed = true;
"""


def gtk_python():
    """A Python that can show a GTK 3 window: this one, or the system's."""
    return python_with("import gi; gi.require_version('Gtk', '3.0')")


def python_with(probe_code):
    """A Python (this one, or the system's) that runs `probe_code`, or None."""
    for candidate in dict.fromkeys([sys.executable, "/usr/bin/python3", shutil.which("python3")]):
        if not candidate or not os.path.exists(candidate):
            continue
        probe = subprocess.run(
            [candidate, "-c", probe_code], capture_output=True, timeout=SUBPROCESS_TIMEOUT_S
        )
        if probe.returncode == 0:
            return candidate
    return None


def drag_onto_window(rig, session, python, kind, items, screen):
    """Drags `items` ("uris" or "text") from a source beside the window to its middle and drops
    them there; what the page saw (see WATCH), with "ended" the source's outcome."""
    session.execute(WATCH)
    rect = session.window_rect()
    place = (screen[0] - 130, screen[1] - 90)  # beside the app's window, never under it
    assert place[0] >= rect["x"] + rect["width"] or place[1] >= rect["y"] + rect["height"]
    source = subprocess.Popen(
        [python, os.path.join(HERE, "drag_source.py"), kind, *map(str, place), *items],
        env=rig.env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        text=True,
    )
    lines = queue.Queue()
    reader = threading.Thread(
        target=lambda: [lines.put(line.split()) for line in source.stdout], daemon=True
    )
    reader.start()

    def next_line(what):
        wait_until(lambda: not lines.empty(), what=what)
        return lines.get()

    def seen():
        return session.execute("return window.__dragSeen")

    def heard():
        now = seen()
        return now["events"] + len(now["shell"])

    try:
        ready = next_line("the drag source to show")
        assert ready[:1] == ["ready"], "the drag source did not start"
        left, top, width, height = map(int, ready[1:])
        start = (left + width // 2, top + height // 2)
        target = (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
        rig.pointer([("move", *start), ("press",)])
        try:
            # Outside the window in one go, then over it a step at a time. A drag the page sees
            # as DOM events moves on once the page has heard each step; one the shell takes is
            # heard once, as "over".
            edge = (rect["x"] + rect["width"] - 40, target[1])
            rig.pointer([("move", (start[0] + edge[0]) // 2, (start[1] + edge[1]) // 2)])
            rig.pointer([("move", *edge)])
            wait_until(lambda: heard() > 0, what="the drag to reach the page")
            for i in range(1, 11):
                count = heard()
                rig.pointer([("move", edge[0] + (target[0] - edge[0]) * i // 10, target[1] + i)])
                if not seen()["shell"]:
                    wait_until(
                        lambda: heard() > count,
                        what=f"the page to see the drag move {i}: {seen()}",
                    )
        finally:
            rig.pointer([("release",)])
        ended = next_line("the drag to end")
        assert ended[:1] == ["ended"], "the drag did not end"
        wait_until(
            lambda: session.execute("return !document.querySelector('.drop-overlay')"),
            what="the overlay to go",
        )
        assert session.url() == "nivora://localhost/index.html"
        assert session.execute("return window.__stayed === true")
        return dict(seen(), ended=ended[1])
    finally:
        source.terminate()
        source.wait(timeout=SUBPROCESS_TIMEOUT_S)
        reader.join(timeout=SUBPROCESS_TIMEOUT_S)  # the pipe is at its end once the source is gone
        source.stdout.close()
