#!/usr/bin/env python3
"""Frame time of the knowledge-graph screen's layout step and drawing, in the real webview:
build/nivora under Xvfb, driven by WebKitWebDriver, running the screen's own `forceStep` and
`drawGraph` on graphs of 100, 1,000 and 5,000 ideas made in the page.

    bench/graph_frames.py [build folder, default build] [--frames 60] [--runs 3]

Each run seeds a fresh layout and times a fixed number of frames, each one layout step and
one drawing on a 1400 x 860 canvas, read back by one pixel so the drawing has really happened:
the warm frames right after a graph loads (temperature 1), and the frames of a drag on a
settled layout (temperature 0.3), when the ideas have spread out. The repulsion is timed both ways:
over every pair, and through the 500 px grid that the screen uses from 400 ideas on. Figures
are reported, never asserted: the median over the runs of the mean layout and drawing times
per frame, and the frames per second they allow.
"""

import argparse
import json
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from rig import Rig, wait_until  # noqa: E402

SIZES = (100, 1000, 5000)

# arguments: ideas, frames, pair search ("all" or "grid"), phase ("seeded": the frames right
# after a load; "dragged": a settled layout reheated to 0.3 as a drag does); answers the mean
# ms per frame of the layout step and of the drawing.
RUN = """
const [count, frames, pairs, phase] = arguments;
const g = window.__nivoraGraphTest;
const nodes = Array.from({ length: count }, (_, i) => ({
  id: "n" + i, label: "Ideia " + i, statement: "", session_id: null, created_at: 0 }));
// A tree with a few cross links: about as many links as ideas, as learned graphs have.
const edges = [];
for (let i = 1; i < count; i++) edges.push({ src: "n" + Math.floor((i - 1) / 3), dst: "n" + i });
for (let i = 0; i + 7 < count; i += 10) edges.push({ src: "n" + i, dst: "n" + (i + 7) });
let canvas = document.getElementById("bench-graph");
if (!canvas) {
  canvas = document.createElement("canvas");
  canvas.id = "bench-graph";
  canvas.width = 1400;
  canvas.height = 860;
  canvas.style.cssText = "position:fixed;left:0;top:0;width:1400px;height:860px;z-index:99";
  document.body.append(canvas);
}
const ctx = canvas.getContext("2d");
const layout = g.seedLayout({ nodes, edges });
const recall = new Map(nodes.filter((_, i) => i % 4).map((n, i) => [n.id, (i % 10) / 10]));
const scene = { layout, view: { panX: 0, panY: 0, k: 0.6, width: 1400, height: 860 }, ratio: 1,
  palette: g.readPalette(document.documentElement), recall, passing: null, selected: "n0",
  hovered: null };
if (phase === "dragged") {
  while (layout.temperature > 0.02) g.forceStep(layout, null, Math.random, "grid");
  layout.temperature = 0.3;
}
let step = 0;
let draw = 0;
for (let f = 0; f < frames; f++) {
  const t0 = performance.now();
  g.forceStep(layout, null, Math.random, pairs);
  const t1 = performance.now();
  g.drawGraph(ctx, scene);
  ctx.getImageData(0, 0, 1, 1);
  step += t1 - t0;
  draw += performance.now() - t1;
}
return [step / frames, draw / frames];
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
        # One command: the rig wants a session bus of its own.
        os.execvp(
            "dbus-run-session", ["dbus-run-session", "--", sys.executable, __file__] + sys.argv[1:]
        )
    app_binary = os.path.join(build, "nivora")
    if not os.path.exists(app_binary):
        sys.exit(f"missing {app_binary}: build the app first")

    app = Rig(app_binary)
    figures = {"frames": options.frames, "runs": options.runs, "ms_per_frame": {}}
    try:
        app.start()
        session = app.session()
        session.set_script_timeout(600000)
        wait_until(
            lambda: session.execute("return !!window.__nivoraGraphTest"),
            timeout_s=90,
            what="the page's graph hook",
        )
        session.execute(RUN, 100, 10, "all", "seeded")  # warm the JIT up
        for phase in ("seeded", "dragged"):
            for count in SIZES:
                for pairs in ("all", "grid"):
                    runs = [
                        session.execute(RUN, count, options.frames, pairs, phase)
                        for _ in range(options.runs)
                    ]
                    step = statistics.median(r[0] for r in runs)
                    draw = statistics.median(r[1] for r in runs)
                    figures["ms_per_frame"][f"{phase} {count} {pairs}"] = {
                        "layout": round(step, 2),
                        "draw": round(draw, 2),
                        "fps": round(1000 / (step + draw), 1),
                    }
        session.quit()
    finally:
        app.stop()
    figures["load_average"] = os.getloadavg()[0]
    print(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
