#!/usr/bin/env python3
"""A long reply's far run drawn again, in the real window: build/nivora under Xvfb, the stored
reply opened by a real click on its session in the drawer, and the reader leaving the run and
coming back to it with real wheel clicks through the X server.

    bench/far_run_window.py [build folder, default build] [--draws 4]

Figures are reported, never asserted. The reply is the window cases' long one (1,400 blocks of
seven kinds); the run watched is its second, about 300 pieces. Each draw, in turns:

  from below    the view at the third run's top; wheeled down until the second run is emptied,
                then up by as many clicks: the run lies above the view as it comes near, and is
                drawn from its last piece backwards
  from above    the view at the second run's top; wheeled up until it is emptied, then down by
                as many clicks: the run lies below the view, and is drawn from its top

For each draw: the time from the run's first slice to its kept height let go, the slices and
the pieces each drew, and the longest gap between two frames meanwhile (a stall). Two floors,
measured in the same run just after each draw:

  fresh         the same pieces, from their HTML, into a fresh run of the same width and kept
                height, one by one with a layout after each, as a slice draws them: appended,
                and prepended at the box's end (as a run drawn from its end lies). Their
                difference is what laying the box out after each prepend costs
  idle          the longest gap between frames in the second before the reader comes back

Ratios: the draw's time over the fresh append, and its stall over the idle gap.
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from conversation_e2e import AT_RUN, LONG_REPLY, LONG_VIEW, SECOND_RUN  # noqa: E402
from heavy_screens import NOW, PROBE, SPAN, click_at, report, signed_in, window_app  # noqa: E402
from reply_memory import drawer_row, plant_reply  # noqa: E402
from rig import wait_core, wait_until  # noqa: E402

TITLE = "Explicação muito longa"
WHEEL_STEP = 20  # clicks between two looks at the run while leaving it
IDLE_S = 1

# Stamps the second run's slices while it is drawn again: each batch of changes to it is one
# slice's task (the observer runs just after it). Its first slice, whether it is drawn from its
# end, and the slice that lets its kept height go.
WATCH = (
    SECOND_RUN
    + """
window.__redraw?.watch.disconnect();
const w = (window.__redraw = { first: null, done: null, fromEnd: null, slices: [] });
w.watch = new MutationObserver(() => {
  const t = performance.now();
  if (w.done !== null) return;
  const drawing = run.hasAttribute('data-drawing');
  const kept = drawing && run.style.height !== '';
  if (w.first === null) {
    if (!kept) return;
    w.first = t;
    w.fromEnd = run.getAttribute('data-drawing') === 'end';
  }
  w.slices.push(run.childElementCount);
  if (!kept) w.done = t;
});
w.watch.observe(run, { attributes: true, childList: true });
return 1;
"""
)

REDRAWN = (
    "const w = window.__redraw;"
    "return w.done === null ? null"
    " : { first: w.first, done: w.done, fromEnd: w.fromEnd, slices: w.slices };"
)

# arguments: prepend first. The second run's pieces drawn from their HTML into a fresh run of
# the same width and kept height beside the view, one by one with a layout after each: the ms
# appended, and prepended at the box's end.
FRESH = (
    SECOND_RUN
    + """
const [prependFirst] = arguments;
const html = [...run.children].map((el) => el.outerHTML);
const width = md.getBoundingClientRect().width;
const height = run.getBoundingClientRect().height;
const template = document.createElement('template');
const draw = (fromEnd) => {
  const view = document.createElement('div');
  view.className = md.className;
  view.style.cssText = `position: absolute; visibility: hidden; top: 0; width: ${width}px`;
  const box = document.createElement('md-run');
  box.setAttribute('data-drawing', fromEnd ? 'end' : '');
  box.style.height = `${height}px`;
  view.append(box);
  md.after(view);
  void box.offsetHeight;
  const start = performance.now();
  for (let i = 0; i < html.length; i++) {
    template.innerHTML = html[fromEnd ? html.length - 1 - i : i];
    const nodes = [...template.content.childNodes];
    if (fromEnd) box.prepend(...nodes);
    else box.append(...nodes);
    void box.offsetHeight;
  }
  const ms = performance.now() - start;
  view.remove();
  return ms;
};
const ms = {};
for (const fromEnd of prependFirst ? [true, false] : [false, true])
  ms[fromEnd ? 'prepend' : 'append'] = draw(fromEnd);
return { pieces: html.length, append_ms: ms.append, prepend_ms: ms.prepend };
"""
)

EMPTIED = SECOND_RUN + "return run.hasAttribute('data-empty');"
DRAWN = SECOND_RUN + "return !run.matches('[data-empty], [data-drawing]');"


def draw_again(app, session, point, direction, prepend_first):
    """The reader leaves the second run until it is emptied and comes back: the draw's row."""
    # The place to leave from is set by the page; leaving and coming back are the wheel's.
    # Placed again once the second run is drawn there: drawn again, it may change height.
    start_at = 2 if direction == "below" else 1
    for _ in range(2):
        wait_until(lambda: session.execute_async(AT_RUN, start_at), what="the view at its run")
        wait_until(lambda: session.execute(DRAWN), what="the second run drawn", timeout_s=60)
    leave_down = direction == "below"
    clicks = 0
    while not session.execute(EMPTIED):
        if clicks >= 900:
            raise RuntimeError("the second run never let go")
        app.wheel(point, WHEEL_STEP, down=leave_down)
        clicks += WHEEL_STEP
    time.sleep(IDLE_S)
    now = session.execute(NOW)
    idle = session.execute(SPAN, now - IDLE_S * 1000, now)["longest_gap_ms"]
    session.execute(WATCH)
    app.wheel(point, clicks, down=not leave_down)
    drawn = wait_until(lambda: session.execute(REDRAWN), what="the run drawn again", timeout_s=60)
    span = session.execute(SPAN, drawn["first"], drawn["done"])
    wait_until(lambda: session.execute(DRAWN), what="the run let go of its box", timeout_s=60)
    fresh = session.execute(FRESH, prepend_first)
    slices = drawn["slices"]
    per_slice = [b - a for a, b in zip([0] + slices, slices)]
    ms = drawn["done"] - drawn["first"]
    return {
        "direction": direction,
        "drawn_from_end": drawn["fromEnd"],
        "wheel_clicks": clicks,
        "draw_ms": round(ms, 1),
        "slices": len(slices),
        "pieces_per_slice_median": statistics.median(per_slice),
        "longest_stall_ms": round(span["longest_gap_ms"], 1),
        "frames_per_s": round(span["frames_per_s"], 1),
        "pieces": fresh["pieces"],
        "fresh_append_ms": round(fresh["append_ms"], 1),
        "fresh_prepend_ms": round(fresh["prepend_ms"], 1),
        "idle_gap_ms": round(idle, 1),
        "draw_over_fresh_append": round(ms / fresh["append_ms"], 2),
        "prepend_over_append": round(fresh["prepend_ms"] / fresh["append_ms"], 2),
        "stall_over_idle": round(span["longest_gap_ms"] / idle, 2),
        "load_1min": round(os.getloadavg()[0], 2),
    }


def summary(rows):
    keys = ("draw_ms", "longest_stall_ms", "draw_over_fresh_append", "stall_over_idle")
    keys += ("prepend_over_append", "slices", "pieces_per_slice_median")
    return {
        key: {
            "median": round(statistics.median(r[key] for r in rows), 2),
            "max": max(r[key] for r in rows),
        }
        for key in keys
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--draws", type=int, default=4, help="draws in each direction")
    options = parser.parse_args()
    app, headless = window_app(os.path.abspath(options.build))
    rows = []
    try:
        standin = app.start_standin()
        app.start()  # the display and the keyring the headless host needs too
        signed_in(standin, headless)
        plant_reply(headless, TITLE, "Explique tudo", LONG_REPLY)
        session = app.session()
        session.set_script_timeout(120_000)
        wait_core(session)
        click_at(app, drawer_row(session, TITLE))
        wait_until(
            lambda: session.execute(LONG_VIEW + "return finished;"),
            what="the whole reply",
            timeout_s=120,
        )
        session.execute(PROBE)
        rect = session.window_rect()
        box = session.execute(
            "const r = document.querySelector('.conversation').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2];"
        )
        point = (rect["x"] + box[0], rect["y"] + box[1])
        # In turns, each direction first as often as second, and the fresh draws' order too.
        for turn in range(options.draws):
            order = ("below", "above") if turn % 2 == 0 else ("above", "below")
            for n, direction in enumerate(order):
                row = draw_again(app, session, point, direction, prepend_first=(turn + n) % 2 == 1)
                rows.append(row)
                print(json.dumps(row), file=sys.stderr, flush=True)
        session.quit()
    finally:
        app.stop()
    results = {
        "draws": rows,
        "from_below": summary([r for r in rows if r["direction"] == "below"]),
        "from_above": summary([r for r in rows if r["direction"] == "above"]),
    }
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
