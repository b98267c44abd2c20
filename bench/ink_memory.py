#!/usr/bin/env python3
"""The web process's memory while the ink pad draws, in the real window: build/nivora under
Xvfb, the pad of an ink question opened by a real click on its session in the drawer, and
every stroke and pan made with the real pointer and wheel through the X server.

    bench/ink_memory.py [build folder, default build] [--seconds 40] [--stroke-seconds S]
                        [--strokes 200]

Figures are reported, never asserted. The floor is the private memory with the pad open and
empty, just before the first phase. Every 5 s of each phase: the web process's resident
memory and the private part it has written (heaps, not mapped files), and the page's script
heap from the engine's collection log (JSC_logGC=1), after its latest collection and after
its latest full one.

  long stroke   one stroke drawn for --stroke-seconds (default --seconds): the pointer held
                down and moved round the board at about 60 moves a second, so the stroke being
                drawn is painted anew every frame and grows all the while. Each sample also
                gives the page's own clock around the frames that painted the live stroke
                (the animation-frame callbacks that filled on the live canvas): their count,
                mean and longest in ms since the sample before, and the mean of the fill
                call alone (the engine's share)
  pan           --strokes short strokes drawn (0: no pan phase), then the wheel over the board
                for --seconds, down and up in turns: each step repaints every stroke in view
"""

import argparse
import json
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from heavy_screens import click_at, page_heap_mb, report, signed_in, web_process_mb  # noqa: E402
from reply_memory import drawer_row, logging_app, plant_reply  # noqa: E402
from rig import wait_core, wait_until  # noqa: E402

TITLE = "Quadro longo"
QUESTION = {"kind": "ink", "prompt": "Esboce o gráfico de y = x² entre -2 e 2."}
BOARD = "return document.querySelector('.session-screen .ink-pad.open .ink-board');"
MOVES_PER_S = 60
SAMPLE_S = 5

# Times each animation-frame callback that fills on the live canvas, on the page's clock.
# Both wrappers go through the prototype and the global, which the pad looks up at each call.
FRAME_CLOCK = """
if (!window.__liveFrames) {
  const frames = (window.__liveFrames = { count: 0, total: 0, longest: 0, fill: 0 });
  let filled = false;
  const fill = CanvasRenderingContext2D.prototype.fill;
  CanvasRenderingContext2D.prototype.fill = function (...args) {
    if (!this.canvas.classList.contains("ink-live")) return fill.apply(this, args);
    filled = true;
    const start = performance.now();
    try {
      return fill.apply(this, args);
    } finally {
      frames.fill += performance.now() - start;
    }
  };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    request((at) => {
      filled = false;
      const start = performance.now();
      try {
        callback(at);
      } finally {
        const took = performance.now() - start;
        if (filled) {
          frames.count += 1;
          frames.total += took;
          frames.longest = Math.max(frames.longest, took);
        }
      }
    });
}
"""
READ_FRAMES = """
const f = window.__liveFrames;
const out = { frames: f.count, frame_mean_ms: f.count ? f.total / f.count : null,
              frame_longest_ms: f.longest, fill_mean_ms: f.count ? f.fill / f.count : null };
f.count = 0; f.total = 0; f.longest = 0; f.fill = 0;
return out;
"""


def frame_clock(session):
    """The live paint's frames since the last call: count, mean and longest in ms, and the
    fill's mean. The page's clock ticks in whole milliseconds here, so a mean over a few
    hundred frames says more than the longest."""
    frames = session.execute(READ_FRAMES)
    return {
        key: round(value, 2) if isinstance(value, float) else value for key, value in frames.items()
    }


def board_rect(session):
    """The board's box on the screen: left, top, width, height."""
    window = session.window_rect()
    box = session.execute(
        "const r = (() => {" + BOARD + "})().getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height];"
    )
    return window["x"] + box[0], window["y"] + box[1], box[2], box[3]


def memory(app, floor):
    sample = {**web_process_mb(app), **page_heap_mb(app)}
    if floor:
        sample["private_over_floor"] = round(sample["private"] / floor["private"], 2)
    return sample


def long_stroke(app, session, rect, seconds, floor):
    """One stroke held for `seconds`, round and round an ellipse inside the board."""
    left, top, width, height = rect
    cx, cy, rx, ry = left + width / 2, top + height / 2, width * 0.35, height * 0.35

    def at(step):
        # A slowly turning ellipse, so the outline never folds back onto itself exactly.
        angle = step * 2 * math.pi / 240
        wobble = 1 - 0.3 * math.sin(step / 97)
        return ("move", cx + rx * wobble * math.cos(angle), cy + ry * wobble * math.sin(angle))

    session.execute(FRAME_CLOCK)
    app.pointer([at(0), ("press",)])
    frame_clock(session)
    samples = []
    start = time.monotonic()
    step = 0
    next_sample = SAMPLE_S
    while (elapsed := time.monotonic() - start) < seconds:
        step += 1
        app.pointer([at(step)])
        if elapsed >= next_sample:
            samples.append(
                {
                    "s": round(elapsed),
                    "points": step,
                    **memory(app, floor),
                    **frame_clock(session),
                }
            )
            print(json.dumps({"long stroke": samples[-1]}), file=sys.stderr, flush=True)
            next_sample += SAMPLE_S
        time.sleep(max(0.0, start + step / MOVES_PER_S - time.monotonic()))
    app.pointer([("release",)])
    return samples


def pan(app, session, rect, strokes, seconds, floor):
    """`strokes` short strokes across the board, then the wheel over it for `seconds`."""
    left, top, width, height = rect
    for i in range(strokes):
        x = left + 20 + (i * 37) % max(1, int(width - 80))
        y = top + 20 + (i * 53) % max(1, int(height - 80))
        app.pointer(
            [("move", x, y), ("press",)]
            + [("move", x + 6 * k, y + 3 * k * (-1) ** k) for k in range(1, 10)]
            + [("release",)],
            together=True,
        )
    wait_until(
        lambda: not session.execute(
            "return !!document.querySelector('.session-screen .ink-pad .ink-empty');"
        ),
        what="the strokes on the board",
    )
    time.sleep(1)
    samples = [{"s": 0, **memory(app, floor)}]
    centre = (left + width / 2, top + height / 2)
    start = time.monotonic()
    down = True
    while time.monotonic() - start < seconds:
        app.wheel(centre, 15, down=down)
        down = not down
        elapsed = time.monotonic() - start
        if elapsed >= len(samples) * SAMPLE_S:
            samples.append({"s": round(elapsed), **memory(app, floor)})
            print(json.dumps({"pan": samples[-1]}), file=sys.stderr, flush=True)
    return samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--stroke-seconds", type=float, default=None)
    parser.add_argument("--strokes", type=int, default=200)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    app, headless = logging_app(build)
    results = {"build": build}
    try:
        standin = app.start_standin()
        app.start()
        signed_in(standin, headless)
        fence = "```zw-question\n" + json.dumps(QUESTION) + "\n```"
        plant_reply(headless, TITLE, TITLE, "Vamos ver no quadro.\n\n" + fence)
        session = app.session()
        wait_core(session)
        row = drawer_row(session, TITLE)
        click_at(app, row)
        wait_until(
            lambda: session.execute(
                "const b = (() => {" + BOARD + "})(); return !!b && b.clientWidth > 300;"
            ),
            what="the ink question's pad open",
        )
        time.sleep(2)
        rect = board_rect(session)
        floor = memory(app, None)
        results["floor"] = floor
        stroke_s = options.stroke_seconds or options.seconds
        results["long_stroke"] = long_stroke(app, session, rect, stroke_s, floor)
        if options.strokes > 0:
            results["pan"] = pan(app, session, rect, options.strokes, options.seconds, floor)
        session.quit()
    finally:
        app.stop()
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
