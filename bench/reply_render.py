#!/usr/bin/env python3
"""Cost of drawing long tutor replies in the real webview: the reply bubble alone (the same
TutorMessage, Markdown and math modules the app embeds), built by Vite into a page that the
engine's own browser shows under Xvfb, driven by WebKitWebDriver.

    bench/reply_render.py [build folder, default build] [--runs 3]

Two figures, each the median over the runs, each against a floor measured in the same run:
- a 30 KB reply with formulas streamed 40 characters a frame: the wall time from the first to
  the last frame, the longest frame and the time to draw the finished reply after the stream.
  The floor is the same stream shown as plain text, every frame replacing the whole text.
- a stored reply of one word of 1,000,000 characters: the time to draw it and lay it out, as
  when it is first shown, against the same for 100,000 characters (linear cost gives a ratio of
  about 10).
- a 2 MB reply of the same kind as the 30 KB one, arriving in deltas of 2,000 characters on a
  timer as a model's stream does: the longest main-thread stall (the longest gap between the
  runs of a 5 ms timer), how late that timer and a posted message (as an input event is queued)
  are served, and the time from the last delta to the finished reply on screen. The floor is
  the same stream appended as plain text blocks.
Figures are reported, never asserted.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from rig import display_of  # noqa: E402
from webdriver import Session  # noqa: E402

BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

# arguments: none; answers {wall, worst, final, floor_wall, floor_worst} in ms.
STREAM = """
const done = arguments[arguments.length - 1];
(async () => {
  await bench.loadMath();
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  let reply = "";
  for (let i = 0; reply.length < 30000; i++)
    reply += `Passo ${i}: a derivada de $x^${(i % 9) + 2}$ é $${(i % 9) + 2}x^${(i % 9) + 1}$, e ` +
      `$$\\\\frac{d}{dx}\\\\sqrt{x+${i}} = \\\\frac{1}{2\\\\sqrt{x+${i}}}$$ vale.\\n\\n` +
      `- item **${i}**\\n- outro\\n\\n`;
  async function stream(show) {
    let worst = 0;
    await frame();
    const start = performance.now();
    let last = start;
    for (let at = 40; at < reply.length + 40; at += 40) {
      show(reply.slice(0, at));
      await frame();
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
    }
    return { wall: last - start, worst };
  }
  const box = document.getElementById("reply");
  const plain = document.createElement("div");
  plain.style.whiteSpace = "pre-wrap";
  box.after(plain);
  const floor = await stream((text) => { plain.textContent = text; });
  plain.remove();
  bench.setStreaming(true);
  const drawn = await stream((text) => bench.setText(text));
  const start = performance.now();
  bench.setStreaming(false);
  box.offsetHeight;
  const final = performance.now() - start;
  bench.setText("");
  done({ wall: drawn.wall, worst: drawn.worst, final, floor_wall: floor.wall,
         floor_worst: floor.worst });
})();
"""

# arguments: the reply's length, the characters of one delta; answers for the reply and its
# plain floor {stall, timer_late, message_late, finish} in ms (finish: the reply's only).
BIG_STREAM = """
const done = arguments[arguments.length - 1];
const [size, delta] = arguments;
(async () => {
  await bench.loadMath();
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const part = `Passo ${i}: a derivada de $x^${(i % 9) + 2}$ é $${(i % 9) + 2}x^${(i % 9) + 1}$, ` +
      `e $$\\\\frac{d}{dx}\\\\sqrt{x+${i}} = \\\\frac{1}{2\\\\sqrt{x+${i}}}$$ vale.\\n\\n` +
      `- item **${i}**\\n- outro\\n\\n`;
    parts.push(part);
    length += part.length;
  }
  const reply = parts.join("");
  // A 5 ms timer and a message posted every 20 ms, each noting how late it was served.
  function probe() {
    const seen = { stall: 0, timer_late: 0, message_late: 0 };
    let running = true;
    let last = performance.now();
    const tick = (due) => {
      const now = performance.now();
      seen.stall = Math.max(seen.stall, now - last);
      seen.timer_late = Math.max(seen.timer_late, now - due);
      last = now;
      const next = now + 5;
      if (running) setTimeout(() => tick(next), 5);
    };
    tick(last);
    const onMessage = (event) => {
      if (event.data && event.data.probe)
        seen.message_late = Math.max(seen.message_late, performance.now() - event.data.probe);
    };
    window.addEventListener("message", onMessage);
    const poster = setInterval(() => window.postMessage({ probe: performance.now() }, "*"), 20);
    return () => {
      running = false;
      clearInterval(poster);
      window.removeEventListener("message", onMessage);
      // A copy: a tick already queued when the probe stops must not count what follows.
      return { ...seen };
    };
  }
  async function stream(show) {
    await frame();
    const stop = probe();
    for (let at = delta; at < reply.length + delta; at += delta) {
      show(reply.slice(0, at));
      await sleep(16);
    }
    return stop;
  }
  const box = document.getElementById("reply");
  const plain = document.createElement("div");
  plain.style.whiteSpace = "pre-wrap";
  box.after(plain);
  let shown = 0;
  const stopFloor = await stream((text) => {
    const block = document.createElement("div");
    block.textContent = text.slice(shown);
    shown = text.length;
    plain.append(block);
  });
  await frame();
  const floor = stopFloor();
  plain.remove();
  bench.setStreaming(true);
  const stopReply = await stream((text) => bench.setText(text));
  const start = performance.now();
  bench.setStreaming(false);
  box.offsetHeight;
  await frame();
  const finish = performance.now() - start;
  const drawn = stopReply();
  bench.setText("");
  await frame();
  done({ ...drawn, finish, floor });
})();
"""

# arguments: the word's length, its letter; answers the ms to draw and lay it out. Each run takes
# a letter of its own: a word drawn before would come from the view's cache of finished pieces.
WORD = """
const box = document.getElementById("reply");
bench.setStreaming(false);
bench.setText("");
box.offsetHeight;
const start = performance.now();
bench.setText(arguments[1].repeat(arguments[0]));
box.offsetHeight;
const ms = performance.now() - start;
bench.setText("");
return ms;
"""


def build_page(build_dir):
    out = os.path.join(build_dir, "bench-reply-render")
    env = dict(os.environ)
    subprocess.run(
        [
            "npx",
            "--no-install",
            "vite",
            "build",
            "--config",
            os.path.join(HERE, "reply_render", "vite.config.ts"),
            "--outDir",
            out,
        ],
        cwd=ROOT,
        env=env,
        check=True,
    )
    shutil.copy(os.path.join(HERE, "reply_render", "page.html"), out)
    return os.path.join(out, "page.html")


def free_port():
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    page = build_page(os.path.abspath(args.build))

    with tempfile.TemporaryDirectory() as home:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            [
                "Xvfb",
                "-displayfd",
                str(write_end),
                "-screen",
                "0",
                "1400x1000x24",
                "-nolisten",
                "tcp",
            ],
            pass_fds=(write_end,),
            stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        display = display_of(read_end)
        port = free_port()
        env = dict(os.environ, DISPLAY=display, HOME=home)
        driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}"],
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        session = None
        try:
            deadline = time.monotonic() + 60
            while True:
                try:
                    session = Session(
                        f"http://127.0.0.1:{port}",
                        {
                            "webkitgtk:browserOptions": {
                                "binary": BROWSER,
                                "args": ["--automation"],
                            }
                        },
                        timeout_s=600,
                    )
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.5)
            session.set_script_timeout(600_000)
            session.navigate("file://" + page)
            streams, words, bigs = [], [], []
            for run in range(args.runs):
                streams.append(session.execute_async(STREAM))
                letter = chr(ord("a") + run % 26)
                words.append({n: session.execute(WORD, n, letter) for n in (100_000, 1_000_000)})
                bigs.append(session.execute_async(BIG_STREAM, 2_000_000, 2_000))
        finally:
            if session:
                session.quit()
            driver.terminate()
            driver.wait()
            xvfb.terminate()
            xvfb.wait()

    def median(rows, key):
        return statistics.median(row[key] for row in rows)

    wall, floor_wall = median(streams, "wall"), median(streams, "floor_wall")
    report = {
        "stream_30kb": {
            "wall_ms": round(wall),
            "worst_frame_ms": round(median(streams, "worst")),
            "final_draw_ms": round(median(streams, "final")),
            "plain_floor_wall_ms": round(floor_wall),
            "plain_floor_worst_frame_ms": round(median(streams, "floor_worst")),
            "wall_over_floor": round(wall / floor_wall, 2),
        },
        "one_word": {
            "ms_100k": round(median(words, 100_000)),
            "ms_1m": round(median(words, 1_000_000)),
            "ratio_1m_over_100k": round(median(words, 1_000_000) / median(words, 100_000), 2),
        },
    }
    floors = [row["floor"] for row in bigs]
    report["stream_2mb"] = {
        "longest_stall_ms": round(median(bigs, "stall")),
        "timer_late_ms": round(median(bigs, "timer_late")),
        "message_late_ms": round(median(bigs, "message_late")),
        "last_delta_to_finished_ms": round(median(bigs, "finish")),
        "plain_floor_longest_stall_ms": round(median(floors, "stall")),
        "plain_floor_timer_late_ms": round(median(floors, "timer_late")),
        "plain_floor_message_late_ms": round(median(floors, "message_late")),
    }
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
