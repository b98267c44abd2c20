#!/usr/bin/env python3
"""The screens with long lists at a heavy learner's size, in the real window: build/nivora under
Xvfb, driven by real pointer, wheel and key input through the X server. The profile is stored
through the headless host, as the commands store it: 2,000 sessions, one of them a conversation
of 2,000 messages, 300 books, and 20,000 learned ideas (as bench/graph_frames.py makes them)
with 20,000 reviews graded.

    bench/heavy_screens.py [build folder, default build] [--sessions 2000] [--messages 2000]
                           [--books 300] [--ideas 20000] [--reviews 20000]
                           [--graph-visits 3]

Figures are reported, never asserted. A probe in the page stamps every animation frame and
every input event; for each step it reports the time from the input to what it waits for, the
frames per second and the main thread's longest gap between frames (a stall) meanwhile, and
for typing and the wheel the longest and median delay from an input event to the next frame;
and for the wheel through the conversation, the frame gap around each run of messages drawn at
once (a join), median and longest.
The floor is the page's own frame rate on the idle home screen just before the steps.

  conversation   a click on the long session in the drawer, until its last message is on
                 screen (goal 1 s); then the wheel up through it for 3 s, and 10 s more (the
                 messages drawn after each)
  drawer         the wheel down through the 2,000 sessions for 3 s; then typing a filter at 8
                 keys a second
  palette        Ctrl+K and typing a query at 8 keys a second, until the results of the last
                 query are shown: on the session screen, and again on home after it
  library        a click on the rail until the 300 books are laid out; the wheel for 3 s
  home           a click on the rail until the continue column and the heat map are laid out
  graph memory   the web process's resident memory, and the private part of it, on home
                 before the graph view is opened, 5 s after each of --graph-visits visits
                 (opened until its layout holds still, then left for home), and 30 s after
                 the last: what the views' garbage and caches keep once the graph is closed.
                 Beside each, the page's script heap as its collector last left it
                 (JSC_logGC=1, in the app's log): its size after the latest collection, and
                 after the latest full one, which is what is still reachable. A gap between
                 the two is garbage that only a full collection frees

Goals: an input answered within 100 ms, >= 30 frames a second while scrolling, no gap over
100 ms, and (rows drawn) a bounded count on screens that window their lists.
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

import rig as rigs  # noqa: E402
from graph_frames import learned_graph  # noqa: E402
from rig import Rig, built_app, in_own_session_bus, wait_core, wait_until  # noqa: E402

KEYS_PER_S = 8
WHEEL_PER_S = 30  # wheel clicks a second, about a quick flick held down
BATCH = 400  # calls per run of the headless host
ACCOUNT = {"email": "bench@example.org", "password": "senha-forte-3"}

# Stamps every animation frame and input event (its own time and when the page saw it).
PROBE = """
const p = window.__heavyProbe = { frames: [], inputs: [], joins: [] };
const frame = (t) => { p.frames.push(t); requestAnimationFrame(frame); };
requestAnimationFrame(frame);
for (const type of ["pointerdown", "keydown", "wheel"])
  window.addEventListener(type, (e) => p.inputs.push([type, e.timeStamp, performance.now()]),
                          { capture: true, passive: true });
"""

# After PROBE, on the conversation's screen: stamps each run of messages drawn at once (10 or
# more in one change of the thread).
JOINS = """
const p = window.__heavyProbe;
new MutationObserver((changes) => {
  let added = 0;
  for (const change of changes)
    for (const node of change.addedNodes) if (node.nodeType === 1 && node.matches("[data-msg]")) added++;
  if (added >= 10) p.joins.push(performance.now());
}).observe(document.querySelector(".conversation"), { subtree: true, childList: true });
"""

# arguments: from, to (page times); frames per second, the longest gap between frames, and the
# delays from each input event to the first frame after its handling.
SPAN = """
const [from, to] = arguments;
const p = window.__heavyProbe;
const frames = p.frames.filter((t) => t >= from && t <= to);
let gap = 0;
for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
const delays = [];
for (const [, stamp, seen] of p.inputs) {
  if (seen < from || seen > to) continue;
  const next = p.frames.find((t) => t > seen);
  // Key events may carry a stamp on a clock of their own: never later than their handling.
  if (next !== undefined) delays.push(next - Math.min(stamp, seen));
}
delays.sort((a, b) => a - b);
// The frame gap around each run of messages that joined.
const joins = [];
for (const at of p.joins) {
  if (at < from || at > to) continue;
  const before = p.frames.filter((t) => t <= at).pop();
  const after = p.frames.find((t) => t > at);
  if (before !== undefined && after !== undefined) joins.push(after - before);
}
joins.sort((a, b) => a - b);
return { frames_per_s: frames.length / ((to - from) / 1000), longest_gap_ms: gap,
         joins: joins.length, join_gap_median_ms: joins[joins.length >> 1] ?? null,
         join_gap_max_ms: joins[joins.length - 1] ?? null,
         inputs: delays.length, input_delay_median_ms: delays[delays.length >> 1] ?? null,
         input_delay_max_ms: delays[delays.length - 1] ?? null };
"""

# %s: a script body answering truthy once the step is done (the page allows no eval); argument:
# a bound in ms. Resolves with the page time of the first frame at which it held, or null.
WHEN = """
const [limit_ms] = arguments;
const done = arguments[arguments.length - 1];
const test = () => { %s };
const start = performance.now();
const check = (t) => {
  let held = false;
  try { held = test(); } catch (e) { held = false; }
  if (held) done(t);
  else if (performance.now() - start > limit_ms) done(null);
  else requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""

NOW = "return performance.now()"


def type_text(app, text, per_s=KEYS_PER_S):
    for char in text:
        app.keys("space" if char == " " else char)
        time.sleep(1 / per_s)


def point_of(session, script, *args):
    """The screen point of the element a script returns (its centre)."""
    rect = session.window_rect()
    box = wait_until(
        lambda: session.execute(
            "const el = (() => {" + script + "})();"
            "if (!el) return null; el.scrollIntoView({block: 'nearest'});"
            "const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
            *args,
        ),
        what="an element to click",
    )
    return rect["x"] + box[0], rect["y"] + box[1]


def click_at(app, point):
    app.pointer([("move", *point), ("press",), ("release",)])


def step(session, action, ready, limit_s=20):
    """Runs `action` (real input) and waits for `ready` (a script body) to hold on a frame:
    answers (page time before the action, page time when ready)."""
    before = session.execute(NOW)
    action()
    at = session.execute_async(WHEN % ready, limit_s * 1000)
    if at is None:
        seen = session.execute(
            "return [[...document.querySelectorAll('.screen')].map((e) => e.className),"
            " document.querySelectorAll('[data-msg]').length,"
            " (() => { const c = document.querySelector('.conversation');"
            " return c && [c.scrollTop, c.scrollHeight, c.clientHeight]; })(),"
            " document.activeElement?.outerHTML.slice(0, 120), document.activeElement?.value]"
        )
        raise RuntimeError(f"not ready after {limit_s} s (screens, messages: {seen}): {ready}")
    return before, at


def first_input(session, since):
    stamps = session.execute(
        "return window.__heavyProbe.inputs.filter((i) => i[2] >= arguments[0]).map((i) => i[1])",
        since,
    )
    return stamps[0] if stamps else since


def rounded(figures):
    return {k: (round(v, 1) if isinstance(v, float) else v) for k, v in figures.items()}


def seed(app, headless, options):
    """The heavy profile, through the commands, at the size `options` gives (profile_arguments);
    answers the long session's title and its last message's id."""
    sessions, messages, books = options.sessions, options.messages, options.books

    def run(calls):
        answers = []
        for start in range(0, len(calls), BATCH):
            answers += headless(*calls[start : start + BATCH])
        for answer in answers:
            if "ok" not in answer:
                raise RuntimeError(f"seeding failed: {answer}")
        return [a["ok"] for a in answers]

    paragraph = (
        "A derivada mede a taxa de variação instantânea de uma função. Quando o intervalo "
        "encolhe, a razão entre as variações se aproxima de um número: a inclinação da reta "
        "tangente naquele ponto."
    )
    run(
        [
            (
                "doc_create",
                {
                    "input": {
                        "title": f"Livro {n:03d}: Cálculo e aplicações",
                        "file_name": f"livro-{n:03d}.pdf",
                        "pages": [f"Página {p} do livro {n}. {paragraph}" for p in range(1, 4)],
                        "outline": [],
                    }
                },
            )
            for n in range(books)
        ]
    )
    subjects = ["Matemática", "Física", "Química", "História", "Biologia"]
    created = run(
        [
            (
                "session_create",
                {
                    "title": f"Sessão {n:04d} de {subjects[n % len(subjects)]}",
                    "goal": f"Estudar o tópico {n} de {subjects[n % len(subjects)]}",
                    "mode": "teach",
                    "docId": None,
                },
            )
            for n in range(sessions - 1)
        ]
        + [
            (
                "session_create",
                {"title": "Conversa longa", "goal": "Derivadas", "mode": "teach", "docId": None},
            )
        ]
    )
    long_session = created[-1]
    if options.ideas:
        # The ideas learned in the first session, and a review history over them, as the
        # review screen grades them: every rating, some ideas reviewed many times.
        nodes, edges = learned_graph(options.ideas)
        run([("graph_upsert", {"sessionId": created[0]["id"], "nodes": nodes, "edges": edges})])
        run(
            [
                ("review_grade", {"nodeId": f"n{(n * 7) % options.ideas}", "rating": n % 4 + 1})
                for n in range(options.reviews)
            ]
        )
    calls = []
    # The tutor's question comes last, as in a conversation left for later.
    for n in range(messages):
        if (messages - n) % 2 == 1:
            body = {
                "text": f"**Passo {n // 2 + 1}.** {paragraph}\n\n- primeiro ponto\n- segundo "
                f"ponto\n\n{paragraph}\n\nO que acontece com $x^2$ perto de {n}?"
            }
            calls.append(
                (
                    "message_add",
                    {"sessionId": long_session["id"], "role": "assistant", "body": body},
                )
            )
        else:
            body = {"text": f"Acho que a inclinação fica {n}."}
            calls.append(
                ("message_add", {"sessionId": long_session["id"], "role": "user", "body": body})
            )
    run(calls)
    # The last as the screen orders them: rows written in the same millisecond tie.
    (detail,) = run([("session_get", {"id": long_session["id"]})])
    return long_session["title"], detail["messages"][-1]["id"]


def centre(session, selector):
    """The centre of an element, in the page."""
    return session.execute(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + r.height / 2];",
        selector,
    )


def rail_click(app, session, label, ready, limit_s=20):
    """A real click on the rail's button `label` until `ready` holds (within `limit_s`): (press
    to ready ms, the longest gap between frames in the second after the press)."""
    selector = f".rail-btn[aria-label='{label}']"
    before, shown = step(
        session,
        lambda: click_at(
            app, point_of(session, "return document.querySelector(arguments[0]);", selector)
        ),
        ready,
        limit_s,
    )
    pressed = first_input(session, before)
    time.sleep(1)
    return shown - pressed, session.execute(SPAN, pressed, session.execute(NOW))["longest_gap_ms"]


def web_process_mb(app):
    """The app's web process (the page's engine): its resident memory and the private part of
    it that the process itself has written (its heaps, not the mapped files and the buffers it
    shares with the app), in MB."""

    def descendants(pid):
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                kids = [int(c) for c in children.read().split()]
        except FileNotFoundError:
            return []
        return kids + [d for kid in kids for d in descendants(kid)]

    resident_kb = private_kb = 0
    for pid in [d for top in app.app_pids() for d in descendants(top)]:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if not comm.read().startswith("WebKitWebProc"):  # the name cut to 15 bytes
                    continue
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    name, _, value = line.partition(":")
                    if name == "Rss":
                        resident_kb += int(value.split()[0])
                    elif name == "Private_Dirty":
                        private_kb += int(value.split()[0])
        except FileNotFoundError:
            pass
    return {"resident": round(resident_kb / 1024), "private": round(private_kb / 1024)}


# The collector's log (JSC_logGC=1): a collection's start, and its end with the heap's size.
GC_START = re.compile(r"\[GC<(0x[0-9a-f]+)>: START \w+ \d+kb => (\w+)Collection")
GC_END = re.compile(r"\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=")


def page_heap_mb(app, since=0):
    """The page's script heap from the collector's log so far (from offset `since`, where an
    earlier start of the app wrote the log before it): its size after the latest collection
    and after the latest full one, in MB (None where there was none). The page's heap is the
    first to collect; the workers' come later, each with a heap of its own."""
    page = None
    started = {}
    latest = full = None
    for line in app.log("driver.log")[since:].splitlines():
        start = GC_START.match(line)
        if start:
            page = page or start.group(1)
            started[start.group(1)] = start.group(2)
            continue
        end = GC_END.match(line)
        if end and end.group(1) == page and page in started:
            latest = round(int(end.group(2)) / 1024)
            if started.pop(page) == "Full":
                full = latest
    return {"heap_latest": latest, "heap_full": full}


def graph_memory(app, session, visits):
    """The web process's memory across graph visits: see the module's text."""
    graph = "Grafo de conhecimento"
    home = "Início (Ctrl+N)"

    def memory():
        return web_process_mb(app) | page_heap_mb(app)

    time.sleep(5)
    figures = {"before_mb": memory(), "after_each_close_mb": []}
    for _ in range(visits):
        rail_click(
            app,
            session,
            graph,
            "return document.querySelector('.graph-canvas')?.getAttribute('aria-busy') === 'false'",
            limit_s=300,  # 20,000 ideas settle in 10-30 s on a quiet machine, longer on a busy one
        )
        rail_click(app, session, home, "return !document.querySelector('.graph-screen')")
        time.sleep(4)  # rail_click has waited one second
        figures["after_each_close_mb"].append(memory())
    time.sleep(25)
    figures["after_last_close_30s_mb"] = memory()
    return figures


def palette_typing(app, session):
    """Ctrl+K and a query typed, until the last query's results are shown."""
    app.keys("Control_L", "k")
    wait_until(
        lambda: session.execute("return document.activeElement?.id === 'palette-input'"),
        what="the palette's field",
    )
    start = session.execute(NOW)
    type_text(app, "derivada taxa")
    typed = session.execute(NOW)
    before, shown = step(
        session,
        lambda: None,
        "return document.querySelector('#palette-input').value === 'derivada taxa' &&"
        " !!document.querySelector('.palette-item mark');",
    )
    end = session.execute(NOW)
    palette = session.execute(SPAN, start, end)
    palette["last_key_to_results_ms"] = shown - typed
    app.keys("Escape")
    return rounded(palette)


def measure(app, session, long_title, last_id, graph_visits):
    results = {}
    rect = session.window_rect()

    def screen(x, y):
        return rect["x"] + x, rect["y"] + y

    session.execute(PROBE)
    time.sleep(2)
    now = session.execute(NOW)
    results["floor"] = rounded(session.execute(SPAN, now - 2000, now))

    # The conversation: a click on its row, until its last message is on screen.
    row = point_of(
        session,
        "return [...document.querySelectorAll('.drawer-open')]"
        ".find((b) => b.querySelector('.drawer-title')?.textContent === arguments[0]);",
        long_title,
    )
    before, shown = step(
        session,
        lambda: click_at(app, row),
        "const s = document.querySelector('.conversation');"
        f"const m = s && s.querySelector('[data-msg=\"{last_id}\"]');"
        "if (!m) return false; const a = s.getBoundingClientRect(), b = m.getBoundingClientRect();"
        "return b.bottom > a.top && b.top < a.bottom;",
    )
    pressed = first_input(session, before)
    time.sleep(1)
    after = session.execute(NOW)
    opening = session.execute(SPAN, pressed, after)
    drawn_script = "return document.querySelectorAll('.conversation [data-msg]').length"
    drawn = session.execute(drawn_script)
    results["conversation_open"] = rounded(
        {
            "click_to_last_message_ms": shown - pressed,
            "longest_gap_ms": opening["longest_gap_ms"],
            "messages_drawn_1s_after": drawn,
        }
    )
    session.execute(JOINS)
    start = session.execute(NOW)
    app.wheel(screen(*centre(session, ".conversation")), 3 * WHEEL_PER_S, down=False)
    end = session.execute(NOW)
    results["conversation_wheel_up"] = rounded(session.execute(SPAN, start, end))
    results["conversation_wheel_up"]["messages_drawn"] = session.execute(drawn_script)
    # Far up, where a reader looks for an old explanation: the drawn run should stay bounded.
    start = session.execute(NOW)
    app.wheel(screen(*centre(session, ".conversation")), 10 * WHEEL_PER_S, down=False)
    end = session.execute(NOW)
    results["conversation_wheel_far_up"] = rounded(session.execute(SPAN, start, end))
    results["conversation_wheel_far_up"]["messages_drawn"] = session.execute(drawn_script)

    # The drawer: the wheel through the sessions, then a filter typed.
    start = session.execute(NOW)
    app.wheel(screen(*centre(session, ".drawer-list")), 3 * WHEEL_PER_S)
    end = session.execute(NOW)
    results["drawer_wheel"] = rounded(session.execute(SPAN, start, end))
    results["drawer_wheel"]["rows_drawn"] = session.execute(
        "return document.querySelectorAll('.drawer-item').length"
    )
    click_at(app, point_of(session, "return document.querySelector('.drawer-filter input');"))
    wait_until(
        lambda: session.execute(
            "return document.activeElement === document.querySelector('.drawer-filter input')"
        ),
        what="the drawer's filter field",
    )
    start = session.execute(NOW)
    type_text(app, "sessao 12")
    before, shown = step(
        session,
        lambda: None,
        "return document.querySelector('.drawer-filter input').value === 'sessao 12';",
    )
    time.sleep(0.5)
    end = session.execute(NOW)
    results["drawer_filter_typing"] = rounded(session.execute(SPAN, start, end))
    for _ in range(len("sessao 12")):
        app.keys("BackSpace")

    # The palette, on the session screen.
    results["palette_typing"] = palette_typing(app, session)

    # The library: a click on the rail, until the books are laid out; then the wheel.
    rows = "document.querySelectorAll('.screen.library .library-row').length"
    ms, gap = rail_click(app, session, "Biblioteca de PDFs", f"return {rows} > 0")
    results["library_open"] = rounded(
        {
            "click_to_books_ms": ms,
            "longest_gap_ms": gap,
            "books_drawn": session.execute(f"return {rows}"),
        }
    )
    start = session.execute(NOW)
    app.wheel(screen(*centre(session, ".screen.library")), 3 * WHEEL_PER_S)
    end = session.execute(NOW)
    results["library_wheel"] = rounded(session.execute(SPAN, start, end))

    # Home: a click on the rail, until the continue column and the heat map are laid out.
    ms, gap = rail_click(
        app,
        session,
        "Início (Ctrl+N)",
        "return !!document.querySelector('.continue-column')"
        " && !!document.querySelector('.today-column');",
    )
    results["home_open"] = rounded({"click_to_columns_ms": ms, "longest_gap_ms": gap})
    results["palette_typing_home"] = palette_typing(app, session)
    if graph_visits:
        results["graph_memory"] = graph_memory(app, session, graph_visits)
    return results


def profile_arguments(parser):
    """The build folder and the heavy profile's size, as every bench on this profile takes them."""
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sessions", type=int, default=2000)
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--books", type=int, default=300)
    parser.add_argument("--ideas", type=int, default=20000)
    parser.add_argument("--reviews", type=int, default=20000)


def signed_in(standin, headless):
    """The bench's account signed in through `headless`, with the tutor's area set, so the app
    starts on home."""
    rigs.sign_in(standin, ACCOUNT, lambda command, args: headless((command, args))[0])
    settings = headless(("settings_get", {}))[0]["ok"]
    for provider in settings["providers"]:
        provider.pop("has_key", None)
    settings["tutor"] = {"area": "Matemática"}
    headless(("settings_save", {"settings": settings}))


def window_app(build):
    """The app of `build` under the rig, in a D-Bus session of its own, and a caller of its
    headless host."""
    in_own_session_bus()
    app = Rig(built_app(build))

    def headless(*calls):
        return rigs.headless(app, os.path.join(build, "nivora-headless"), *calls)

    return app, headless


def report(results):
    """Prints the figures with the machine's load beside them; the bench's exit code."""
    results["load_average"] = [round(v, 2) for v in os.getloadavg()]
    print(json.dumps(results, indent=2))
    return 0


def main():
    parser = argparse.ArgumentParser()
    profile_arguments(parser)
    parser.add_argument("--graph-visits", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    # The collector logs each collection in the app's log: a line each, for the heap figures.
    os.environ.setdefault("JSC_logGC", "1")
    app, headless = window_app(build)
    try:
        standin = app.start_standin()
        app.start()  # the display and the keyring the headless host needs too
        signed_in(standin, headless)
        began = time.monotonic()
        long_title, last_id = seed(app, headless, options)
        seeded_s = time.monotonic() - began
        session = app.session()
        session.set_script_timeout(120000)
        wait_core(session)
        wait_until(
            lambda: session.execute(
                "return document.querySelectorAll('.drawer-item').length > 0"
                " && !!document.querySelector('.continue-column')"
            ),
            what="home with the drawer's sessions",
        )
        results = measure(app, session, long_title, last_id, options.graph_visits)
        session.quit()
    finally:
        app.stop()
    results["profile"] = {
        "ideas": options.ideas,
        "reviews": options.reviews,
        "sessions": options.sessions,
        "messages": options.messages,
        "books": options.books,
        "seeded_s": round(seeded_s, 1),
    }
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
