#!/usr/bin/env python3
"""The web process's memory across visits of the knowledge-graph screen, against the same
visits of the library screen: build/nivora under Xvfb, driven by WebKitWebDriver, on a graph
stored through the headless host.

    bench/graph_memory.py [build folder, default build] [--ideas 5000] [--visits 4]
                          [--rounds 1]

Each round starts the app twice on the same stored graph. In one run the graph screen is
opened --visits times, each time until its layout holds still, and left for home; in the
other the library screen is opened and left as often, with the same pauses: the floor, what
any visit of a screen costs. Before the first visit, 5 s after each close and 20 s after the
last, the web process's private memory (its heaps, not mapped files) and the page's script
heap after its latest collection and its latest full one (JSC_logGC=1, set here). Figures
are reported, never asserted: the growth over the start of each run, and the graph run's
private memory 20 s after its last visit over the floor run's.
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from rig import Rig, built_app, in_own_session_bus, wait_until  # noqa: E402

# Only when the layout holds still, as graph_frames' visits wait for: that probe's timing
# lists grow with every frame, and would be counted here.
STILL = """
const probe = { still: [] };
window.__graphProbe = probe;
new MutationObserver(() => {
  const canvas = document.querySelector(".graph-canvas");
  if (canvas && canvas.getAttribute("aria-busy") === "false") probe.still.push(performance.now());
}).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
"""

HOME = "Início (Ctrl+N)"


def library_visit(session):
    """Opens the library screen as long as a graph visit takes at least, and goes home."""
    from frame_e2e import click

    click(session, ".rail-btn[aria-label='Biblioteca de PDFs']")
    wait_until(
        lambda: session.execute("return !!document.querySelector('.screen.library')"),
        what="the library screen",
    )
    time.sleep(4)
    click(session, f".rail-btn[aria-label='{HOME}']")
    wait_until(
        lambda: session.execute("return !document.querySelector('.screen.library')"),
        what="the library screen to close",
    )


def one_run(app, build, ideas, visits, screen):
    """One start of the app on a stored graph; the memory before and after each visit."""
    import frame_e2e
    from frame_e2e import App
    from graph_frames import COLLECT, stored_graph, visit
    from heavy_screens import page_heap_mb, web_process_mb

    # The log goes on from the app's earlier runs: this run's page collects first after here.
    log_from = len(app.log("driver.log"))

    def memory():
        return web_process_mb(app) | page_heap_mb(app, log_from)

    stored_graph(app, os.path.join(build, "nivora"), ideas)
    with App() as session:
        session.set_script_timeout(600000)
        frame_e2e.wait_frame(session)
        # The page's heap collects first, so the collector's log tells it from the workers'.
        session.execute(COLLECT)
        session.execute(STILL)
        time.sleep(5)
        figures = {"before": memory(), "after_each_close": []}
        for _ in range(visits):
            if screen == "graph":
                visit(session)
            else:
                library_visit(session)
            time.sleep(5)
            figures["after_each_close"].append(memory())
        time.sleep(15)
        figures["after_last_20s"] = memory()
    before = figures["before"]["private"]
    figures["private_growth_mb"] = [m["private"] - before for m in figures["after_each_close"]]
    figures["private_growth_after_last_20s_mb"] = figures["after_last_20s"]["private"] - before
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--ideas", type=int, default=5000)
    parser.add_argument("--visits", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=1)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    # The script heap's figures are read from the collector's log.
    os.environ.setdefault("JSC_logGC", "1")
    in_own_session_bus()
    import frame_e2e
    from heavy_screens import report

    app = Rig(built_app(build))
    frame_e2e.RIG = app
    frame_e2e.HEADLESS = os.path.join(build, "nivora-headless")
    frame_e2e.STANDIN = app.start_standin()
    rounds = []
    try:
        app.start()
        for _ in range(options.rounds):
            result = {}
            for screen in ("library", "graph"):
                result[screen] = one_run(app, build, options.ideas, options.visits, screen)
                print(json.dumps({screen: result[screen]["private_growth_mb"]}), flush=True)
            result["graph_over_floor"] = round(
                result["graph"]["after_last_20s"]["private"]
                / result["library"]["after_last_20s"]["private"],
                2,
            )
            rounds.append(result)
    finally:
        app.stop()
    return report({"ideas": options.ideas, "rounds": rounds})


if __name__ == "__main__":
    sys.exit(main())
