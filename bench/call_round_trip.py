#!/usr/bin/env python3
"""The page's call round trip in the app against the floor: a bare WebKitGTK program that serves
the same page and answers the same fetch from C at once (bench/shell_floor.cpp).

    bench/call_round_trip.py [build folder, default build] [app executable, default <build>/nivora]

Both run at the same time, each under its own Xvfb driven by WebKitWebDriver, and their rounds
alternate, so that a loaded machine weighs on both alike. Figures are reported, never asserted:
the mean round trip per call (the page's clock is coarse, so each figure is a run's mean), the
median over the rounds, and the ratio of the app's `settings_get` to the floor's bare fetch.
"""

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

ROUNDS = 9
CALLS_PER_ROUND = 300
WARM_UP_CALLS = 200

# arguments: mode ("invoke" through the page's core module, or "fetch" as the floor's page does
# it), the number of calls; answers the run's length in milliseconds.
RUN = """
const done = arguments[arguments.length - 1];
const [mode, count] = arguments;
const ipc = window.__NIVORA_IPC__;
const endpoint = (ipc ? ipc.endpoint : "nivora://localhost/__ipc/") + "settings_get";
const headers = { "content-type": "application/json" };
if (ipc) headers[ipc.keyHeader] = ipc.key;
const one = mode === "invoke"
  ? () => window.__nivoraTest.invoke("settings_get")
  : async () => {
      const response = await fetch(endpoint, { method: "POST", headers, body: "{}" });
      if (!response.ok) throw new Error(await response.text());
      return response.json();
    };
(async () => {
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await one();
  return performance.now() - t0;
})().then(done, (e) => done({ error: String(e) }));
"""


def run(session, mode, count):
    value = session.execute_async(RUN, mode, count)
    if isinstance(value, dict):
        raise RuntimeError(f"{mode}: {value['error']}")
    return value / count * 1000.0  # µs per call


def open_session(rig, ready):
    session = rig.session()
    session.set_script_timeout(300000)
    wait_until(
        lambda: session.execute(f"return document.readyState === 'complete' && {ready}"),
        timeout_s=60,
        what="the page",
    )
    return session


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") and shutil.which("dbus-run-session"):
        # One command: the rig wants a session bus of its own.
        os.execvp(
            "dbus-run-session",
            ["dbus-run-session", "--", sys.executable, __file__, build] + sys.argv[2:],
        )
    app_binary = (
        os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(build, "nivora")
    )
    floor_binary = os.path.join(build, "bench", "shell_floor")
    dist = os.path.join(ROOT, "dist")
    for path in (app_binary, floor_binary, os.path.join(dist, "index.html")):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the app and the benchmarks first")

    app, floor = Rig(app_binary), Rig(floor_binary)
    try:
        app.start()
        app_session = open_session(app, "!!window.__nivoraTest")
        answer = app_session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__nivoraTest.invoke('settings_get').then((v) => done(JSON.stringify(v)));"
        )
        # The floor answers with the same bytes the app's command does.
        answer_file = os.path.join(floor.root, "answer.json")
        with open(answer_file, "w") as out:
            out.write(answer)
        floor.env["NIVORA_FLOOR_DIST"] = dist
        floor.env["NIVORA_FLOOR_ANSWER"] = answer_file
        floor.start()
        floor_session = open_session(floor, "true")

        for session, mode in (
            (app_session, "invoke"),
            (app_session, "fetch"),
            (floor_session, "fetch"),
        ):
            run(session, mode, WARM_UP_CALLS)
        rounds = {"app invoke": [], "app fetch": [], "floor fetch": []}
        for _ in range(ROUNDS):
            rounds["app invoke"].append(run(app_session, "invoke", CALLS_PER_ROUND))
            rounds["floor fetch"].append(run(floor_session, "fetch", CALLS_PER_ROUND))
            rounds["app fetch"].append(run(app_session, "fetch", CALLS_PER_ROUND))
        app_session.quit()
        floor_session.quit()
    finally:
        app.stop()
        floor.stop()

    medians = {name: statistics.median(values) for name, values in rounds.items()}
    figures = {
        "rounds": ROUNDS,
        "calls_per_round": CALLS_PER_ROUND,
        "settings_get_invoke_us": round(medians["app invoke"], 1),
        "settings_get_fetch_us": round(medians["app fetch"], 1),
        "floor_fetch_us": round(medians["floor fetch"], 1),
        "ratio_invoke_to_floor": round(medians["app invoke"] / medians["floor fetch"], 3),
        "ratio_fetch_to_floor": round(medians["app fetch"] / medians["floor fetch"], 3),
        "rounds_us": {name: [round(v, 1) for v in values] for name, values in rounds.items()},
        "load_average": os.getloadavg()[0],
    }
    print(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
