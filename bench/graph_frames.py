#!/usr/bin/env python3
"""Frame time of the knowledge-graph screen's layout step and drawing, in the real webview:
build/nivora under Xvfb, driven by WebKitWebDriver, running the screen's own `forceStep` and
`drawGraph` on graphs of 100, 1,000, 5,000 and 20,000 ideas made in the page; then the screen
itself on graphs of 5,000 and 20,000 ideas stored through the headless host, reached with a
real click and dragged with real pointer input through the X server.

    bench/graph_frames.py [build folder, default build] [--frames 60] [--runs 3]
                          [--window-only] [--window-sizes 5000,20000] [--visits 1]

Each run seeds a fresh layout and times a fixed number of frames, each one layout step and
one drawing on a 1400 x 860 canvas, read back by one pixel so the drawing has really happened:
the warm frames right after a graph loads (temperature 1), and the frames of a drag on a
settled layout (temperature 0.3), when the ideas have spread out. The repulsion is timed both ways:
over every pair, and through the 500 px grid that the screen uses from 400 ideas on. Figures
are reported, never asserted: the median over the runs of the mean layout and drawing times
per frame, and the frames per second they allow. Then the paint worker's pictures, painted
the same way on a canvas of the page's own at 1400 x 860 CSS px: the still picture (every link,
every disc an arc, full resolution) against the moving one (at most the link budget, discs
from pre-made images, half resolution), on a fresh seed and on a settled layout; the median
ms per picture over 15.

On the screen: the time from the press on the rail to the graph's first picture; the pictures
per second in the 3 s after it (the layout warm from its seed); the time until the layout holds
still; the main thread's longest gap between animation frames meanwhile; the CPU the app's
processes use in 5 s once it holds still (a share of one core; the probe's own frame counter
paused); pictures per second while an idea is dragged in
circles by the X pointer for 4 s, with the longest gap between frames; and the resident memory
of the app's processes before the click, once the layout holds still, and 5 s after the screen
is left for the home screen. The floor for the pictures per second is the page's own animation
frame rate, counted in the same window just before the click. With --visits N the screen is
opened N - 1 times more, each time until its layout holds still, and the resident memory is
read 5 s after each close: memory that a visit keeps would add up there. Beside it, before the
click and after each close, the web process's private memory (its heaps, not mapped files)
and the page's script heap after its latest collection and its latest full one.

Where the frames after a load go, from the page's own clock over the same 3 s: the animation
frame callbacks, the pictures laid down and the labels written on the canvas, the workers'
messages and their handlers, the paint worker's asks and the time from an ask to its picture,
and the collector's pauses (JSC_logGC=1, set here), the page's heap apart from the workers'.
A second floor, read once the layout holds still: the page's frame rate while a canvas over
the graph's, of its size, is wholly redrawn every frame with nothing else to do; the window's
own repaint bounds a picture that changes everywhere, as a moving graph does.
"""

import argparse
import json
import math
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from rig import Rig, built_app, in_own_session_bus, wait_until  # noqa: E402

SIZES = (100, 1000, 5000, 20000)
WINDOW_SIZES = (5000, 20000)
# Every pair and the grid are left out where a single step would take seconds.
PAIR_SEARCHES = {
    100: ("all", "grid"),
    1000: ("all", "grid"),
    5000: ("all", "grid", "auto"),
    20000: ("auto",),
}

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
if (count >= 20000)
  // A heavy learner's 35,000 links for 20,000 ideas.
  for (let i = 0; edges.length < count * 1.75; i += 1)
    edges.push({ src: "n" + i, dst: "n" + ((i * 7919 + 13) % count) });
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
  while (layout.temperature > 0.02) g.forceStep(layout, null, Math.random, "auto");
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

# arguments: ideas, phase ("seeded" or "settled"), pictures; answers the median ms of a still
# and of a moving picture, as the paint worker paints them.
PICTURE = """
const [count, phase, pictures] = arguments;
const g = window.__nivoraGraphTest;
const nodes = Array.from({ length: count }, (_, i) => ({
  id: "n" + i, label: "Ideia " + i, statement: "", session_id: null, created_at: 0 }));
const edges = [];
for (let i = 1; i < count; i++) edges.push({ src: "n" + Math.floor((i - 1) / 3), dst: "n" + i });
for (let i = 0; i + 7 < count; i += 10) edges.push({ src: "n" + i, dst: "n" + (i + 7) });
for (let i = 0; edges.length < count * 1.75; i += 1)
  edges.push({ src: "n" + i, dst: "n" + ((i * 7919 + 13) % count) });
const layout = g.seedLayout({ nodes, edges });
if (phase === "settled")
  while (layout.temperature > 0.02) g.forceStep(layout, null, Math.random, "auto");
const view = { panX: 0, panY: 0, k: 1, width: 1400, height: 860 };
const recall = new Map(nodes.filter((_, i) => i % 4).map((n, i) => [n.id, (i % 10) / 10]));
const scene = { layout, view, ratio: 1, palette: g.readPalette(document.documentElement),
  recall, passing: null, selected: "n0", hovered: null };
const shapes = { ...g.shapeGraphOf(layout), styles: g.shapeStylesOf(scene),
  xy: g.positionsOf(layout, new Float32Array(count * 2)), view, node: -1, only: false };
const sprites = g.makeSpriteSheet();
const time = (ratio, paint) => {
  const canvas = new OffscreenCanvas(view.width * ratio, view.height * ratio);
  const ctx = canvas.getContext("2d");
  const times = [];
  for (let p = 0; p < pictures; p++) {
    const t0 = performance.now();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.translate(view.width / 2 + view.panX, view.height / 2 + view.panY);
    ctx.scale(view.k, view.k);
    paint(ctx, ratio);
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
};
return [
  time(1, (ctx) => g.paintShapes(ctx, shapes)),
  time(0.5, (ctx, ratio) => {
    g.paintLinks(ctx, shapes, g.MOVING_LINK_BUDGET);
    sprites.paint(ctx, shapes, ratio);
  }),
];
"""

# Before the click: counts animation frames (the floor), the graph canvas's pictures (each
# begins with a clearRect on it), the longest gap between frames, the press and aria-busy's
# changes, each with its time.
PROBE = """
const probe = { frames: [], pictures: [], press: null, still: [], counting: true };
window.__graphProbe = probe;
const clear = CanvasRenderingContext2D.prototype.clearRect;
CanvasRenderingContext2D.prototype.clearRect = function (...args) {
  if (this.canvas.classList.contains("graph-canvas")) probe.pictures.push(performance.now());
  return clear.apply(this, args);
};
// Stopped (counting false) while the idle CPU is read, since its own frames would cost some.
const frame = () => {
  probe.frames.push(performance.now());
  if (probe.counting) requestAnimationFrame(frame);
};
probe.start = () => { probe.counting = true; requestAnimationFrame(frame); };
probe.start();
document.addEventListener("pointerdown", () => {
  if (probe.press === null) probe.press = performance.now();
}, { capture: true });
// Where a frame goes: each animation frame callback's span, each picture laid down on the
// graph canvas and each label written on it, and the workers' messages (a paint ask out and
// its picture back, a layout step's positions in) with the time the page's handler took.
probe.callbacks = [];
probe.laid = [];
probe.asks = [];
probe.answers = [];
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) => raf((time) => {
  const t0 = performance.now();
  callback(time);
  probe.callbacks.push([t0, performance.now() - t0]);
});
probe.labels = [];
// Each call of the context's `name` on the graph canvas, with its start and length.
const timeCalls = (name, into) => {
  const call = CanvasRenderingContext2D.prototype[name];
  CanvasRenderingContext2D.prototype[name] = function (...args) {
    if (!this.canvas.classList.contains("graph-canvas")) return call.apply(this, args);
    const t0 = performance.now();
    const done = call.apply(this, args);
    into.push([t0, performance.now() - t0]);
    return done;
  };
};
timeCalls("drawImage", probe.laid);
timeCalls("fillText", probe.labels);
const PageWorker = window.Worker;
window.Worker = class extends PageWorker {
  constructor(url, options) {
    super(url, options);
    this.role = String(url).includes("paint") ? "paint" : "layout";
  }
  postMessage(message, transfer) {
    if (message && message.kind === "paint") probe.asks.push([performance.now(), message.moving]);
    return super.postMessage(message, transfer);
  }
  set onmessage(handler) {
    const role = this.role;
    super.onmessage = (event) => {
      const t0 = performance.now();
      handler(event);
      probe.answers.push([role, t0, performance.now() - t0]);
    };
  }
  get onmessage() {
    return super.onmessage;
  }
};
new MutationObserver(() => {
  const canvas = document.querySelector(".graph-canvas");
  if (canvas && canvas.getAttribute("aria-busy") === "false") probe.still.push(performance.now());
}).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
"""

# Short-lived garbage, enough for the page's collector to run once.
COLLECT = """
let kept = 0;
for (let round = 0; round < 400; round++) kept += new Array(10000).fill(round).length;
return kept;
"""

# arguments: ms; answers the page's frames per second while a canvas over the graph's, of its
# size, is cleared and a picture of its size laid down on it every frame: the window's own
# floor for a picture that changes everywhere, as a moving graph does. Nothing else is drawn.
REPAINT = """
const [ms] = arguments;
const done = arguments[arguments.length - 1];
const box = document.querySelector(".graph-canvas").getBoundingClientRect();
const canvas = document.createElement("canvas");
canvas.width = Math.round(box.width);
canvas.height = Math.round(box.height);
canvas.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;` +
  `width:${box.width}px;height:${box.height}px;z-index:99;pointer-events:none`;
document.body.append(canvas);
const ctx = canvas.getContext("2d");
const source = new OffscreenCanvas(canvas.width, canvas.height);
const paint = source.getContext("2d");
paint.fillStyle = "#888";
for (let i = 0; i < 2000; i++) paint.fillRect((i * 97) % canvas.width, (i * 53) % canvas.height, 6, 6);
const picture = source.transferToImageBitmap();
let frames = 0;
const from = performance.now();
const frame = () => {
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(picture, 0, 0);
  frames += 1;
  if (performance.now() - from < ms) requestAnimationFrame(frame);
  else {
    canvas.remove();
    picture.close();
    done(frames / ((performance.now() - from) / 1000));
  }
};
requestAnimationFrame(frame);
"""

# arguments: from, to (page times); answers where the span's frames went, in ms per second of
# the span: the frame callbacks (the picture's own work and the page's), pictures laid down,
# labels written, the handlers of the paint and layout workers' messages; the paint worker's pictures per
# second, and the median and longest time from an ask to its picture coming back.
BREAKDOWN = """
const [from, to] = arguments;
const p = window.__graphProbe;
const seconds = (to - from) / 1000;
const inside = (list, at = (e) => e[0]) => list.filter((e) => at(e) >= from && at(e) <= to);
const per = (list, take) => list.reduce((sum, e) => sum + take(e), 0) / seconds;
const asks = inside(p.asks);
const back = inside(p.answers, (e) => e[1]);
const paints = back.filter((e) => e[0] === "paint");
const trips = [];
for (const [at] of asks) {
  const answer = paints.find((e) => e[1] >= at);
  if (answer) trips.push(answer[1] - at);
}
trips.sort((a, b) => a - b);
return {
  callbacks_ms_per_s: per(inside(p.callbacks), (e) => e[1]),
  longest_callback_ms: Math.max(0, ...inside(p.callbacks).map((e) => e[1])),
  laid_ms_per_s: per(inside(p.laid), (e) => e[1]),
  labels_ms_per_s: per(inside(p.labels), (e) => e[1]),
  labels_per_s: inside(p.labels).length / seconds,
  paint_handler_ms_per_s: per(paints, (e) => e[2]),
  layout_handler_ms_per_s: per(back.filter((e) => e[0] === "layout"), (e) => e[2]),
  layout_steps_per_s: back.filter((e) => e[0] === "layout").length / seconds,
  paint_asks_per_s: asks.length / seconds,
  moving_asks: asks.filter((e) => e[1]).length,
  ask_to_picture_ms: trips.length ? [trips[trips.length >> 1], trips[trips.length - 1]] : null,
};
"""

# arguments: from, to (page times); answers pictures and frames per second in the span and
# the longest gap between animation frames.
SPAN = """
const [from, to] = arguments;
const p = window.__graphProbe;
const inside = (list) => list.filter((t) => t >= from && t <= to);
const frames = inside(p.frames);
let gap = 0;
for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
const seconds = (to - from) / 1000;
return { pictures_per_s: inside(p.pictures).length / seconds, frames_per_s: frames.length / seconds,
  longest_gap_ms: gap };
"""


def summed(pids, read):
    """The sum of `read(pid)` over the processes and all their descendants, left out where a
    process has ended meanwhile."""
    seen = set()
    todo = list(pids)
    total = 0
    while todo:
        pid = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        try:
            total += read(pid)
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                todo += [int(c) for c in children.read().split()]
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def cpu_ticks(pids):
    """User and system clock ticks of the processes and all their descendants."""

    def ticks(pid):
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    return summed(pids, ticks)


def resident_mb(pids):
    """Resident memory of the processes and all their descendants, in MB."""

    def resident_kb(pid):
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    return round(summed(pids, resident_kb) / 1024)


# The collector's log (JSC_logGC=1): each collection's end, with its heap and its pause. The
# page's heap is the first to collect; the workers' come later, each with a heap of its own.
GC_HEAP = re.compile(r"\[GC<(0x[0-9a-f]+)>: ")
GC_PAUSE = re.compile(r"\[GC<(0x[0-9a-f]+)>: .*=> \d+kb, p=([0-9.]+)ms")


def collections_in(log, since):
    """The collections in the log from offset `since` on, the page's apart from the workers',
    each with the sum and longest of their pauses in ms."""
    first = GC_HEAP.search(log)
    page = first and first.group(1)
    pauses = {"page": [], "workers": []}
    for line in log[since:].splitlines():
        end = GC_PAUSE.search(line)
        if end:
            pauses["page" if end.group(1) == page else "workers"].append(float(end.group(2)))
    figures = {}
    for heap, times in pauses.items():
        figures[f"{heap}_collections"] = len(times)
        figures[f"{heap}_collection_pauses_ms"] = sum(times)
        figures[f"{heap}_longest_collection_ms"] = max(times, default=0)
    return figures


def rounded(figures):
    return {k: round(v, 1) if isinstance(v, float) else v for k, v in figures.items()}


def learned_graph(count):
    """`count` ideas as graph_upsert takes them: a tree with cross links, 1.75 links an idea, as
    a heavy learner's graph has."""
    nodes = [
        {"id": f"n{i}", "label": f"Ideia {i}", "statement": f"Proposição {i}."}
        for i in range(count)
    ]
    edges = [{"src": f"n{(i - 1) // 3}", "dst": f"n{i}"} for i in range(1, count)]
    edges += [{"src": f"n{i}", "dst": f"n{i + 7}"} for i in range(0, count - 7, 10)]
    i = 0
    while len(edges) < count * 1.75:
        edges.append({"src": f"n{i}", "dst": f"n{(i * 7919 + 13) % count}"})
        i += 1
    return nodes, edges


def stored_graph(app, app_binary, count):
    """A fresh profile, signed in, with `count` ideas stored through the headless host."""
    import frame_e2e
    from account_e2e import seed_study_area

    frame_e2e.clear_data()
    frame_e2e.sign_in()
    seed_study_area(app, app_binary)
    session_id = frame_e2e.headless(
        ("session_create", {"title": "Grafo", "goal": "Grafo", "mode": "teach", "docId": None})
    )[0]["ok"]["id"]
    nodes, edges = learned_graph(count)
    answer = frame_e2e.headless(
        ("graph_upsert", {"sessionId": session_id, "nodes": nodes, "edges": edges})
    )[0]
    if "ok" not in answer:
        raise RuntimeError(f"seeding failed: {answer}")


def visit(session):
    """Opens the graph screen, waits until its layout holds still, and goes home."""
    from frame_e2e import click

    session.execute("window.__graphProbe.still = []")
    click(session, ".rail-btn[aria-label='Grafo de conhecimento']")
    wait_until(
        lambda: session.execute("return window.__graphProbe.still.length > 0"),
        timeout_s=900,
        what="the layout to hold still",
    )
    click(session, ".rail-btn[aria-label='Início (Ctrl+N)']")
    wait_until(
        lambda: session.execute("return !document.querySelector('.graph-screen')"),
        what="the graph screen to close",
    )


def window_phase(build, sizes, visits=1):
    """The real screen on stored graphs: see the module's text."""
    import frame_e2e
    from account_e2e import seed_study_area
    from frame_e2e import App, click, screen_point
    from heavy_screens import page_heap_mb, web_process_mb

    app_binary = os.path.join(build, "nivora")
    app = Rig(app_binary)
    frame_e2e.RIG = app
    frame_e2e.HEADLESS = os.path.join(build, "nivora-headless")
    frame_e2e.STANDIN = app.start_standin()
    results = {}
    try:
        app.start()
        frame_e2e.sign_in()
        seed_study_area(app, app_binary)
        for count in sizes:
            stored_graph(app, app_binary, count)
            with App() as session:
                session.set_script_timeout(600000)
                frame_e2e.wait_frame(session)
                # The page's heap collects first, so the collector's log tells it from the
                # workers' heaps, which collect too once the graph opens.
                session.execute(COLLECT)
                session.execute(PROBE)
                time.sleep(2)
                floor_to = session.execute("return performance.now()")
                floor = session.execute(SPAN, floor_to - 2000, floor_to)
                memory_before = resident_mb(app.app_pids())
                web_before = web_process_mb(app) | page_heap_mb(app)
                click(session, ".rail-btn[aria-label='Grafo de conhecimento']")
                wait_until(
                    lambda: session.execute("return window.__graphProbe.pictures.length > 0"),
                    timeout_s=120,
                    what="the graph's first picture",
                )
                press, first = session.execute(
                    "const p = window.__graphProbe; return [p.press, p.pictures[0]];"
                )
                log_from = len(app.log("driver.log"))
                time.sleep(3.2)
                warm = session.execute(SPAN, first, first + 3000)
                warm_parts = session.execute(BREAKDOWN, first, first + 3000)
                warm_parts |= collections_in(app.log("driver.log"), log_from)
                wait_until(
                    lambda: session.execute("return window.__graphProbe.still.length > 0"),
                    timeout_s=900,
                    what="the layout to hold still",
                )
                still = session.execute("return window.__graphProbe.still[0]")
                settling = session.execute(SPAN, first, still)
                pids = app.app_pids()
                memory_settled = resident_mb(pids)
                session.execute("window.__graphProbe.counting = false")
                time.sleep(0.5)
                before = cpu_ticks(pids)
                time.sleep(5)
                idle_cpu = (cpu_ticks(pids) - before) / os.sysconf("SC_CLK_TCK") / 5
                session.execute("window.__graphProbe.start()")
                repaint_floor = session.execute_async(REPAINT, 2000)
                # An idea under the pointer: the canvas shows "pointer" over one.
                cx, cy = screen_point(session, ".graph-canvas")
                target = None
                for dx in range(-200, 201, 9):
                    for dy in (0, 40, -40, 80, -80):
                        app.pointer([("move", cx + dx, cy + dy)])
                        if (
                            session.execute(
                                "return document.querySelector('.graph-canvas').style.cursor"
                            )
                            == "pointer"
                        ):
                            target = (cx + dx, cy + dy)
                            break
                    if target:
                        break
                drag = None
                if target:
                    app.pointer([("press",)])
                    start = session.execute("return performance.now()")
                    began = time.monotonic()
                    step = 0
                    while time.monotonic() - began < 4:
                        angle = step * 0.15
                        app.pointer(
                            [
                                (
                                    "move",
                                    target[0] + 60 * math.cos(angle) - 60,
                                    target[1] + 60 * math.sin(angle),
                                )
                            ]
                        )
                        step += 1
                        time.sleep(1 / 120)
                    end = session.execute("return performance.now()")
                    app.pointer([("release",)])
                    drag = session.execute(SPAN, start, end)
                click(session, ".rail-btn[aria-label='Início (Ctrl+N)']")
                wait_until(
                    lambda: session.execute("return !document.querySelector('.graph-screen')"),
                    what="the graph screen to close",
                )
                time.sleep(5)
                memory_closed = resident_mb(app.app_pids())
                closed_after = [memory_closed]
                web_closed = [web_process_mb(app) | page_heap_mb(app)]
                for _ in range(visits - 1):
                    visit(session)
                    time.sleep(5)
                    closed_after.append(resident_mb(app.app_pids()))
                    web_closed.append(web_process_mb(app) | page_heap_mb(app))
                results[count] = {
                    "floor_frames_per_s": round(floor["frames_per_s"], 1),
                    "repaint_floor_frames_per_s": round(repaint_floor, 1),
                    "first_picture_ms": round(first - press),
                    "after_load": {k: round(v, 1) for k, v in warm.items()},
                    "after_load_parts": rounded(warm_parts),
                    "settled_after_s": round((still - first) / 1000, 1),
                    "longest_gap_while_settling_ms": round(settling["longest_gap_ms"]),
                    "idle_cpu_share": round(idle_cpu, 3),
                    "dragging": drag and {k: round(v, 1) for k, v in drag.items()},
                    "resident_mb": {
                        "before": memory_before,
                        "settled": memory_settled,
                        "closed": memory_closed,
                    },
                    "resident_mb_after_each_close": closed_after,
                    "web_process_mb": {"before": web_before, "after_each_close": web_closed},
                }
                print(json.dumps({count: results[count]}), flush=True)
    finally:
        app.stop()
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--frames", type=int, default=60)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window-only", action="store_true")
    parser.add_argument("--window-sizes", default=",".join(map(str, WINDOW_SIZES)))
    parser.add_argument("--visits", type=int, default=1)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    # The collector's pauses are read from its log.
    os.environ.setdefault("JSC_logGC", "1")
    in_own_session_bus()
    app_binary = built_app(build)

    figures = {"frames": options.frames, "runs": options.runs, "ms_per_frame": {}}
    if not options.window_only:
        page_phase(app_binary, options, figures)
    sizes = [int(n) for n in options.window_sizes.split(",") if n]
    figures["screen"] = window_phase(build, sizes, options.visits)
    figures["load_average"] = os.getloadavg()[0]
    print(json.dumps(figures, indent=2))


def page_phase(app_binary, options, figures):
    app = Rig(app_binary)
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
                for pairs in PAIR_SEARCHES[count]:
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
        figures["ms_per_picture"] = {}
        for count in WINDOW_SIZES:
            for phase in ("seeded", "settled"):
                still, moving = session.execute(PICTURE, count, phase, 15)
                picture = {"still": round(still, 1), "moving": round(moving, 1)}
                figures["ms_per_picture"][f"{phase} {count}"] = picture
                print(json.dumps({f"picture {phase} {count}": picture}), flush=True)
        session.quit()
    finally:
        app.stop()


if __name__ == "__main__":
    main()
