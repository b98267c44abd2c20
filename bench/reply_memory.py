#!/usr/bin/env python3
"""The web process's memory while a long stored tutor reply draws, in the real window:
build/nivora under Xvfb, the session opened with a real click in the drawer.

    bench/reply_memory.py [build folder, default build] [--chars 2000000] [--seconds 150]

Figures are reported, never asserted. Every 5 s: the blocks of the reply on screen (the
children of its runs), the web process's resident memory and the private part it has written
(heaps, not mapped files), and the page's script heap after its last full collection, read
from the engine's collection log (JSC_logGC). The floor is the private memory on home just
before the click; the reply is Markdown with formulas, as bench/reply_window.py makes it.
Also, every 5 s: the share of the reply drawn so far (its last step drawn, against all), its
runs and how many are emptied, whether it is drawn to its end, the longest gap between two
frames since the last sample, and how long a real wheel click on the conversation (one down,
the next up) waited for its next frame.
"""

import argparse
import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from heavy_screens import NOW, PROBE, SPAN, click_at, point_of, report, signed_in  # noqa: E402
from heavy_screens import web_process_mb, window_app  # noqa: E402
from reply_window import END, reply_of  # noqa: E402
from rig import wait_core, wait_until  # noqa: E402

TITLE = "Resposta longa"
# The blocks on screen, read from the runs' own counts: the reply's text is far too long to
# read every few seconds without weighing on the draw it measures.
BLOCKS = (
    "const t = document.querySelector('.session-screen .thread');"
    "const m = t && [...t.children].filter((c) => c.matches('.msg.assistant')).pop();"
    "const md = m && [...m.children].filter((c) => c.matches('.md')).pop();"
    "let n = 0; for (const run of md?.children ?? []) n += run.childElementCount; return n;"
)
# How far the reply is drawn: the number of the last step in its last run (the runs are drawn
# in order), its runs, how many are emptied, and whether its last words are there.
DRAWN = (
    "const t = document.querySelector('.session-screen .thread');"
    "const m = t && [...t.children].filter((c) => c.matches('.msg.assistant')).pop();"
    "const md = m && [...m.children].filter((c) => c.matches('.md')).pop();"
    "const run = md?.lastElementChild;"
    "let step = -1;"
    "for (let b = run?.lastElementChild; b && step < 0; b = b.previousElementSibling) {"
    "  const found = /Passo (\\d+):/.exec(b.textContent); if (found) step = Number(found[1]); }"
    "return { step, runs: md ? md.children.length : 0,"
    " emptied: md ? md.querySelectorAll(':scope > [data-empty]').length : 0,"
    f" finished: !!run?.lastElementChild?.textContent.includes({json.dumps(END)}) }};"
)

# The heap left by a collection, as the engine logs it: "... => 95269kb, p=...".
HEAP_AFTER = re.compile(r"=> (\d+)kb, p=")


def script_heap_mb(app):
    """The page's script heap after its last collection so far, in MB (None before one)."""
    found = HEAP_AFTER.findall(app.log("driver.log"))
    return round(int(found[-1]) / 1024) if found else None


def logging_app(build):
    """The app of `build` under the rig with the engine's collection log on, and a caller of
    its headless host. The web process inherits the app's environment, which the driver hands
    on."""
    os.environ["JSC_logGC"] = "1"
    return window_app(build)


def plant_reply(headless, title, goal, text):
    """A session of its own holding one tutor reply, stored as the commands store it."""
    (created,) = headless(
        ("session_create", {"title": title, "goal": goal, "mode": "teach", "docId": None})
    )
    (added,) = headless(
        (
            "message_add",
            {"sessionId": created["ok"]["id"], "role": "assistant", "body": {"text": text}},
        )
    )
    if "ok" not in added:
        raise RuntimeError(f"seeding failed: {added}")


def drawer_row(session, title):
    """The screen point of the drawer's row for the session titled `title`."""
    return point_of(
        session,
        "return [...document.querySelectorAll('.drawer-open')]"
        ".find((b) => b.querySelector('.drawer-title')?.textContent === arguments[0]);",
        title,
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--chars", type=int, default=2_000_000)
    parser.add_argument("--seconds", type=float, default=150)
    options = parser.parse_args()
    app, headless = logging_app(os.path.abspath(options.build))
    results = {}
    try:
        standin = app.start_standin()
        app.start()
        signed_in(standin, headless)
        plant_reply(headless, TITLE, "Derivadas", reply_of(options.chars))
        session = app.session()
        wait_core(session)
        wait_until(
            lambda: session.execute("return document.querySelectorAll('.drawer-item').length > 0"),
            what="home with the drawer's sessions",
        )
        session.execute(PROBE)
        time.sleep(2)
        floor = web_process_mb(app)
        results["floor"] = {**floor, "script_heap_mb": script_heap_mb(app)}
        row = drawer_row(session, TITLE)
        steps = reply_of(options.chars).count("Passo ")
        start = time.monotonic()
        click_at(app, row)
        samples = []
        since = session.execute(NOW)
        wheel_at = None
        while time.monotonic() - start < options.seconds:
            time.sleep(2.5)
            if wheel_at is None:
                wheel_at = point_of(
                    session, "return document.querySelector('.session-screen .conversation');"
                )
            app.wheel(wheel_at, 1, down=len(samples) % 2 == 0)
            time.sleep(2.5)
            memory = web_process_mb(app)
            blocks = session.execute(BLOCKS)
            drawn = session.execute(DRAWN)
            now = session.execute(NOW)
            span = session.execute(SPAN, since, now)
            since = now
            sample = {
                "s": round(time.monotonic() - start),
                "blocks": blocks,
                "share_drawn": round((drawn["step"] + 1) / steps, 3),
                "runs": drawn["runs"],
                "emptied": drawn["emptied"],
                "finished": drawn["finished"],
                "longest_gap_ms": round(span["longest_gap_ms"]),
                "wheel_to_frame_ms": span["input_delay_max_ms"],
                "load": round(os.getloadavg()[0], 1),
                "resident_mb": memory["resident"],
                "private_mb": memory["private"],
                "script_heap_mb": script_heap_mb(app),
                "ratio_private_over_floor": round(memory["private"] / floor["private"], 1),
                "private_kb_per_block": round(
                    (memory["private"] - floor["private"]) * 1024 / max(blocks, 1)
                ),
            }
            samples.append(sample)
            print(json.dumps(sample), file=sys.stderr, flush=True)
        results["samples"] = samples
        session.quit()
    finally:
        app.stop()
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
