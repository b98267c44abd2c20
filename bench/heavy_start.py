#!/usr/bin/env python3
"""The app's start with a heavy learner's profile against a start on an empty one, in the real
window: build/nivora under Xvfb, launched in turn on each profile. Both are signed in; the heavy
one holds what bench/heavy_screens.py seeds through the commands (2,000 sessions, one of 2,000
messages, 300 books, 20,000 ideas and 20,000 reviews).

    bench/heavy_start.py [build folder, default build] [--runs 4] [the profile's size, as
                         bench/heavy_screens.py takes it]

Figures are reported, never asserted. For each launch:

  home_ms     from the launch to the first frame on which home's continue column and today's
              column are laid out
  settled_ms  from the launch until home is laid out and the main thread has not paused over
              100 ms between frames since (watched for 5 s after home)
  gap_ms      the longest pause between frames in those 5 s

The empty profile is the floor; the goal is the heavy start within 1.2x of it. Launches
alternate between the profiles, so a change in the machine's load falls on both.
"""

import argparse
import os
import statistics
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import rig as rigs  # noqa: E402
from heavy_screens import profile_arguments, report, seed, signed_in  # noqa: E402
from rig import Rig, built_app, in_own_session_bus, wait_core, wait_until  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

WATCH_MS = 5000
STALL_MS = 100

# Stamps every animation frame from as early as the page lets a script in.
PROBE = """
if (!window.__startProbe) {
  const p = window.__startProbe = { frames: [] };
  const frame = (t) => { p.frames.push(t); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
}
return performance.timeOrigin;
"""

# arguments: the continue column's heading once the profile's sessions are listed, and a bound
# in ms. Resolves with the page time of the first frame on which home is laid out, or null.
HOME = """
const [heading, limit_ms] = arguments;
const done = arguments[arguments.length - 1];
const start = performance.now();
const check = (t) => {
  const held = document.querySelector('.continue-column h2')?.textContent === heading &&
               !!document.querySelector('.today-column .heat-map');
  if (held) done(t);
  else if (performance.now() - start > limit_ms) done(null);
  else requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

FRAMES = "return window.__startProbe.frames.filter((t) => t >= arguments[0])"


HEADINGS = {"empty": "Ideias para começar", "heavy": "Continuar"}


def launch(app, wrapper, heading):
    """One start of the app: its figures, page times turned into ms since the launch."""
    launched = time.time() * 1000
    session = app.session({"binary": wrapper, "args": ["--automation"]})
    try:
        wait_core(session)
        origin = wait_until(
            lambda: session.execute(PROBE), what="the page's clock", retry=(WebDriverError,)
        )
        home = session.execute_async(HOME, heading, 60000)
        if home is None:
            raise RuntimeError("home was not laid out within 60 s")
        time.sleep(WATCH_MS / 1000)
        frames = session.execute(FRAMES, home)
        settled, gap = home, 0.0
        for before, after in zip(frames, frames[1:]):
            if after - before > STALL_MS:
                settled = after
            gap = max(gap, after - before)
        rigs.close_app(app, session, len(app.exit_codes()))
    finally:
        session.quit()
    since = origin - launched
    return {
        "home_ms": round(since + home),
        "settled_ms": round(since + settled),
        "gap_ms": round(gap),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=4)
    profile_arguments(parser)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    in_own_session_bus()
    app = Rig(built_app(build))
    # Each profile keeps its key in its own folders, so the two sign-ins never meet.
    app.env["NIVORA_KEYRING"] = "file"
    try:
        standin = app.start_standin()
        app.start()
        profiles = {}
        for name in ("empty", "heavy"):
            env = dict(app.env)
            for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
                env[variable] = os.path.join(app.root, name, variable.lower())
                os.makedirs(env[variable], mode=0o700)
            wrapper = os.path.join(app.root, f"start-{name}")
            with open(wrapper, "w") as out:
                out.write(
                    "#!/bin/sh\n"
                    f"export XDG_DATA_HOME='{env['XDG_DATA_HOME']}'"
                    f" XDG_CONFIG_HOME='{env['XDG_CONFIG_HOME']}'\n"
                    f"exec '{app.wrapper}' \"$@\"\n"
                )
            os.chmod(wrapper, 0o700)
            profiles[name] = (types.SimpleNamespace(env=env), wrapper)
        for name, (profile, _) in profiles.items():

            def headless(*calls, profile=profile):
                return rigs.headless(profile, os.path.join(build, "nivora-headless"), *calls)

            signed_in(standin, headless)
            if name == "heavy":
                seed(app, headless, options)
        # A first start of each writes what a first start writes; it is not counted.
        for name, (_, wrapper) in profiles.items():
            launch(app, wrapper, HEADINGS[name])
        runs = {name: [] for name in profiles}
        for _ in range(options.runs):
            for name, (_, wrapper) in profiles.items():
                runs[name].append(launch(app, wrapper, HEADINGS[name]))
    finally:
        app.stop()

    results = {"runs": runs}
    for figure in ("home_ms", "settled_ms"):
        empty = statistics.median(r[figure] for r in runs["empty"])
        heavy = statistics.median(r[figure] for r in runs["heavy"])
        results[figure] = {"empty": empty, "heavy": heavy, "ratio": round(heavy / empty, 2)}
    results["profile"] = {
        name: getattr(options, name)
        for name in ("sessions", "messages", "books", "ideas", "reviews")
    }
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
