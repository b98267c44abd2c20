#!/usr/bin/env python3
"""Long tutor replies in the real window: build/nivora under Xvfb, real clicks and keys through
the X server, the back end's model stream fed by the stand-in's hosted service.

    bench/reply_window.py [build folder, default build] [--runs 2]

Figures are reported, never asserted. A probe in the page stamps every animation frame; a stall
is the longest gap between two frames. The floor is the same page idle on home just before.

  one word       a stored reply of one word of 100,000 and of 1,000,000 characters: a real
                 click on its session in the drawer until the word is laid out on screen, first
                 opening and reopening. The floor is a session of a 100-character word, opened
                 the same way; linear cost gives a ratio of about 10 over it.
  stream         a goal sent with a real Enter; the first turn's reply (30 KB and 2 MB of
                 Markdown with formulas) arrives in deltas of 40 characters, the bytes paced by
                 the stand-in. Reported: the longest stall from the turn's start to the whole
                 reply on screen, the time from the stand-in's last byte to the reply's last
                 words shown, to every run of the reply drawn (none empty or being drawn; a
                 run drawn later, or emptied again far from the view, holds it back), and to
                 the turn's end (the send button back); the web process's private memory at
                 the reply's end shown and once every run is drawn (or WHOLE_S after the end)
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

import rig as rigs  # noqa: E402
from heavy_screens import (  # noqa: E402
    NOW,
    web_process_mb,
    PROBE,
    SPAN,
    WHEN,
    click_at,
    point_of,
    report,
    signed_in,
    step,
)
from rig import Rig, built_app, in_own_session_bus, wait_core, wait_until  # noqa: E402
from tutor_turn_e2e import stream as scripted_reply  # noqa: E402

# The first, a short word, is the floor: what opening a session costs.
WORDS = (100, 100_000, 1_000_000)
# name: (characters, bytes of a chunk the stand-in sends every CHUNK_MS). The 30 KB reply comes
# at about a fast model's pace, the 2 MB one as fast as the back end relays a burst.
STREAMS = {"30kb": (30_000, 2048), "2mb": (2_000_000, 65536)}
DELTA_CHARS = 40
CHUNK_MS = 20
END = "Fim da resposta."
# How long after the reply's end shows the wait for every run drawn gives up.
WHOLE_S = 30
# Whether the composer shows its stop button, found without walking the thread's elements.
STOPPING = (
    "const col = document.querySelector('.session-screen .chat-col');"
    "const composer = col && [...col.children].find((c) => c.matches('.composer'));"
    "const stopping = !!composer?.querySelector('.send-btn.stop');"
)

# WHEN, answering the page time just after the test held: the test's own layout counts.
HELD = WHEN.replace("if (held) done(t);", "if (held) done(performance.now());")

# arguments: from, to (page times); how long before `to` the longest gap between frames ended.
GAP_END = """
const [from, to] = arguments;
const frames = window.__heavyProbe.frames.filter((t) => t >= from && t <= to);
let gap = 0, end = to;
for (let i = 1; i < frames.length; i++)
  if (frames[i] - frames[i - 1] > gap) { gap = frames[i] - frames[i - 1]; end = frames[i]; }
return to - end;
"""

# The epoch time of the page's clock, for the stand-in's stamps.
EPOCH = "return performance.timeOrigin + performance.now()"


def reply_of(size, run=0):
    """Markdown with formulas and lists, as a long tutor reply holds, of about `size`
    characters. Each run's text differs in every block: the view keeps the HTML of pieces it
    has drawn, and a later stream of the same text would only measure that cache."""
    parts = []
    length = 0
    i = 0
    while length < size:
        step_name = f"{run}.{i}" if run else str(i)
        part = (
            f"Passo {step_name}: a derivada de $x^{i % 9 + 2}$ é ${i % 9 + 2}x^{i % 9 + 1}$, e "
            f"$$\\frac{{d}}{{dx}}\\sqrt{{x+{i}}} = \\frac{{1}}{{2\\sqrt{{x+{i}}}}}$$ vale.\n\n"
            f"- item **{step_name}**\n- outro\n\n"
        )
        parts.append(part)
        length += len(part)
        i += 1
    return "".join(parts) + END


def seed_words(headless):
    """A session per word length, each holding one tutor message of that one word: answers
    {length: (title, message id)}."""
    seeded = {}
    for n in WORDS:
        title = f"Palavra de {n} letras"
        (created,) = headless(
            (
                "session_create",
                {"title": title, "goal": "Uma palavra longa", "mode": "teach", "docId": None},
            )
        )
        session_id = created["ok"]["id"]
        (added,) = headless(
            (
                "message_add",
                {"sessionId": session_id, "role": "assistant", "body": {"text": "a" * n}},
            )
        )
        if "ok" not in added:
            raise RuntimeError(f"seeding failed: {added}")
        (detail,) = headless(("session_get", {"id": session_id}))
        seeded[n] = (title, detail["ok"]["messages"][-1]["id"])
    return seeded


def go_home(app, session):
    step(
        session,
        lambda: click_at(
            app,
            point_of(
                session,
                "return document.querySelector(\".rail-btn[aria-label='Início (Ctrl+N)']\");",
            ),
        ),
        "return !!document.getElementById('goal-input');",
    )


def open_word(app, session, title, message_id, n):
    """A real click on the session's row until its word is laid out: (ms, longest gap)."""
    row = point_of(
        session,
        "return [...document.querySelectorAll('.drawer-open')]"
        ".find((b) => b.querySelector('.drawer-title')?.textContent === arguments[0]);",
        title,
    )
    before = session.execute(NOW)
    click_at(app, row)
    shown = wait_frame(
        session,
        f"const m = document.querySelector('.conversation [data-msg=\"{message_id}\"]');"
        f"return !!m && m.textContent.length >= {n} && m.getBoundingClientRect().height > 0;",
        300,
    )
    time.sleep(0.5)
    gap = session.execute(SPAN, before, session.execute(NOW))["longest_gap_ms"]
    return shown - before, gap


def run_stream(app, session, standin, text, chunk_bytes):
    """Sends a goal whose first turn streams `text`: (longest stall while it streams, ms from
    the stand-in's last byte to the finished reply)."""
    standin.control(
        "hosted/stream",
        scripted_reply(text, DELTA_CHARS, chunk_bytes=chunk_bytes, delay_ms=CHUNK_MS),
    )
    go_home(app, session)
    session.execute(
        "const box = document.getElementById('goal-input');"
        "const set = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(box), 'value').set;"
        "set.call(box, arguments[0]); box.dispatchEvent(new Event('input', { bubbles: true }));"
        "box.focus();",
        "Derivadas, passo a passo",
    )
    wait_until(
        lambda: session.execute("return document.activeElement?.id === 'goal-input'"),
        what="the goal box's focus",
    )
    before_streams = len(standin.control("hosted/streams")["streams"])
    app.keys("Return")
    # The stall is counted from the turn's start: opening the screen is no part of the stream.
    start = wait_frame(session, STOPPING + "return stopping;", 60)
    # Every run of the last message's view drawn: none emptied, none being drawn in its box.
    whole = (
        "(() => { const t = document.querySelector('.session-screen .thread');"
        "const m = t && [...t.children].filter((c) => c.matches('.msg.assistant')).pop();"
        "const md = m && [...m.children].filter((c) => c.matches('.md')).pop();"
        "return !!md && [...md.children].every((r) => !r.hasAttribute('data-empty')"
        " && !(r.hasAttribute('data-drawing') && r.style.height)); })()"
    )
    # Looks at the last message's last element only: a search of the whole thread, or its
    # text, on every frame costs as much as the reply's drawing once the reply is long.
    finished = (
        "const t = document.querySelector('.session-screen .thread');"
        "const m = t && [...t.children].filter((c) => c.matches('.msg.assistant')).pop();"
        "const md = m && [...m.children].filter((c) => c.matches('.md')).pop();"
        # The view's last block, inside its last run of blocks where it has runs.
        "const run = md?.lastElementChild;"
        "const last = run?.localName === 'md-run' ? run.lastElementChild : run;"
        f"return !!last?.textContent.includes({json.dumps(END)});"
    )

    def ended():
        streams = standin.control("hosted/streams")["streams"][before_streams:]
        return streams[0] if streams and streams[0]["outcome"] != "running" else None

    deadline = time.monotonic() + 600
    done_at = None
    while done_at is None:
        stream = ended()
        # A stream the back end let go of never finishes on screen.
        if (stream and stream["outcome"] != "complete") or time.monotonic() > deadline:
            break
        done_at = session.execute_async(HELD % finished, 2_000)
    end_memory = web_process_mb(app)
    stream = wait_until(ended, what="the stand-in to end the stream")
    row = {
        "outcome": stream["outcome"],
        "stand_in_sending_s": round((stream["ended_ms"] - stream["started_ms"]) / 1000, 1),
    }
    if done_at is None:
        row["longest_stall_ms"] = session.execute(SPAN, start, session.execute(NOW))[
            "longest_gap_ms"
        ]
        # How much of the reply is on screen when the wait gives up: read once, at the end.
        row["shown_share_at_deadline"] = session.execute(
            "const t = document.querySelector('.session-screen .thread');"
            "const m = t && [...t.children].filter((c) => c.matches('.msg.assistant')).pop();"
            "return m ? m.textContent.length / arguments[0] : 0;",
            len(text),
        )
        return row
    done_epoch = session.execute(EPOCH) - (session.execute(NOW) - done_at)
    row["longest_stall_ms"] = session.execute(SPAN, start, done_at)["longest_gap_ms"]
    row["longest_stall_ends_before_finished_ms"] = session.execute(GAP_END, start, done_at)
    row["last_byte_to_finished_ms"] = done_epoch - stream["ended_ms"]
    over_at = wait_frame(session, STOPPING + "return !stopping;", 600)
    row["last_byte_to_turn_over_ms"] = over_at - done_at + row["last_byte_to_finished_ms"]
    whole_at = first_frame(
        session, finished.replace("return ", "return " + whole + " && ", 1), WHOLE_S
    )
    settled_memory = web_process_mb(app)
    if whole_at is not None:
        row["last_byte_to_every_run_drawn_ms"] = (
            whole_at - done_at + row["last_byte_to_finished_ms"]
        )
    else:
        row["runs_not_drawn_after_whole_s"] = session.execute(
            "const t = document.querySelector('.session-screen .thread');"
            "const m = t && [...t.children].filter((c) => c.matches('.msg.assistant')).pop();"
            "const md = m && [...m.children].filter((c) => c.matches('.md')).pop();"
            "return md ? [...md.children].filter((r) => r.hasAttribute('data-empty')"
            " || (r.hasAttribute('data-drawing') && r.style.height)).length : 0;"
        )
    row["web_private_mb_end_shown"] = end_memory["private"]
    row["web_private_mb_settled"] = settled_memory["private"]
    return row


def first_frame(session, ready, limit_s):
    """The page time of the first frame at which `ready` holds, or None after `limit_s`."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        at = session.execute_async(HELD % ready, 2_000)
        if at is not None:
            return at
    return None


def wait_frame(session, ready, limit_s):
    """The page time of the first frame at which `ready` (a script body) holds: waits in
    short calls, as one long script call would outlast the driver's own timeout."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        at = session.execute_async(HELD % ready, 10_000)
        if at is not None:
            return at
    state = session.execute(
        "const s = document.querySelector('.session-screen');"
        "return s && [!!s.querySelector('.send-btn.stop'),"
        " [...s.querySelectorAll('.thread > .msg')].map((m) => m.textContent.slice(-80))];"
    )
    raise RuntimeError(f"not ready after {limit_s} s ({state}): {ready}")


def median(values):
    return round(statistics.median(values), 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--only", choices=("words", "streams"), help="one part of the two")
    parser.add_argument("--streams", nargs="+", choices=sorted(STREAMS), default=sorted(STREAMS))
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    in_own_session_bus()
    app = Rig(built_app(build))

    def headless(*calls):
        return rigs.headless(app, os.path.join(build, "nivora-headless"), *calls)

    results = {}
    try:
        standin = app.start_standin()
        app.start()  # the display and the keyring the headless host needs too
        signed_in(standin, headless)
        words = seed_words(headless)
        session = app.session()
        session.set_script_timeout(600_000)
        wait_core(session)
        wait_until(
            lambda: session.execute("return document.querySelectorAll('.drawer-item').length > 0"),
            what="home with the drawer's sessions",
        )
        session.execute(PROBE)
        time.sleep(2)
        now = session.execute(NOW)
        floor = session.execute(SPAN, now - 2000, now)
        results["floor"] = {
            "frames_per_s": round(floor["frames_per_s"], 1),
            "longest_gap_ms": round(floor["longest_gap_ms"], 1),
            "web_private_mb": web_process_mb(app)["private"],
        }

        # A first opening loads the screen's code: a warm-up, left out of the figures.
        if options.only != "streams":
            go_home(app, session)
            open_word(app, session, *words[WORDS[0]], WORDS[0])
        opened = {n: [] for n in WORDS}
        for _ in range(options.runs if options.only != "streams" else 0):
            for n in WORDS:
                go_home(app, session)
                opened[n].append(open_word(app, session, *words[n], n))
        word = {}
        for n in WORDS if opened[WORDS[0]] else ():
            word[f"{n}_first_open_ms"] = round(opened[n][0][0], 1)
            word[f"{n}_first_open_gap_ms"] = round(opened[n][0][1], 1)
            word[f"{n}_reopen_ms"] = median([ms for ms, _ in opened[n][1:]] or [0])
        if word:
            floor_ms = opened[WORDS[0]][0][0]
            word["ratio_first_open_over_floor"] = round(
                (opened[WORDS[2]][0][0] - floor_ms) / (opened[WORDS[1]][0][0] - floor_ms), 2
            )
            results["one_word"] = word
            print(json.dumps(word), file=sys.stderr, flush=True)

        for name in options.streams if options.only != "words" else ():
            size, chunk_bytes = STREAMS[name]
            rows = [
                run_stream(app, session, standin, reply_of(size, run), chunk_bytes)
                for run in range(options.runs)
            ]
            results[f"stream_{name}"] = {
                key: rows[0][key]
                if key == "outcome"
                else median([r[key] for r in rows if key in r])
                for key in dict.fromkeys(key for row in rows for key in row)
            }
            print(json.dumps(results[f"stream_{name}"]), file=sys.stderr, flush=True)
        session.quit()
    finally:
        app.stop()
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
