#!/usr/bin/env python3
"""The whole PDF import in the real window: a 300-page book made with reportlab, dropped from
another program, read by pdf.js in the page and stored; against the floor, the same pinned
pdf.js reading the same book in a bare WebKitGTK page (bench/shell_floor, built with the
benchmarks), in the same run; beside it the same in Chromium, and `pdftotext` when
poppler-utils is there.

    bench/pdf_import.py [build folder, default build] [rounds, default 2]

Each round measures the floor, then the app's drop path; one more floor closes the run, so a
machine that gets busier or quieter meanwhile weighs on both sides. Figures are reported, never
asserted: the time from the drop to the toast's first page, the pages per second of the page
reading (medians over the rounds), their ratio to the floor, and the whole import from the drop
to the stored file. Chromium and its driver come from Debian's chromium and chromium-driver,
which this script installs when they are missing; the test command never does.
"""

import functools
import http.server
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import time
import threading
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import drops  # noqa: E402
import rig as rigs  # noqa: E402
from rig import SCREEN, Rig, free_port, invoke, listening, wait_until  # noqa: E402
from webdriver import Session  # noqa: E402

PAGES = 300

# Each change of the toast's text, with the page's clock, and the end of the import.
WATCH = """
const log = window.__importLog = [];
new MutationObserver(() => {
    const toast = document.querySelector(".import-toast");
    const text = toast ? toast.innerText : null;
    if (log.length === 0 || log[log.length - 1][1] !== text) log.push([performance.now(), text]);
}).observe(document.body, { childList: true, subtree: true, characterData: true });
window.__NIVORA_IPC__.onFileDrop((e) => { if (e.type === "drop") log.push([performance.now(), "drop"]); });
"""


# The import's own loop (ui/pdf/importPdf.ts): pages one after another, text then cleanup; timed
# from page 1 read to the last, as the toast's progress is in the window. Both floors run it.
FLOOR_READ = """
const done = arguments[arguments.length - 1];
(async () => {
    const lib = await import("/pdf.min.mjs");
    lib.GlobalWorkerOptions.workerSrc = "/pdf.worker.min.mjs";
    const data = new Uint8Array(await (await fetch("/book.pdf")).arrayBuffer());
    const doc = await lib.getDocument({ data }).promise;
    let first = 0;
    for (let n = 1; n <= doc.numPages; n++) {
        const page = await doc.getPage(n);
        await page.getTextContent();
        page.cleanup();
        if (n === 1) first = performance.now();
    }
    return { pages: doc.numPages, seconds: (performance.now() - first) / 1000 };
})().then(done, (e) => done({ error: String(e) }));
"""


def ensure_chromium():
    if shutil.which("chromium") and shutil.which("chromedriver"):
        return True
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    packages = ["chromium", "chromium-driver"]
    install = sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + packages
    if subprocess.run(install).returncode != 0:
        return False
    return bool(shutil.which("chromium") and shutil.which("chromedriver"))


def floor_folder(book):
    """The pinned pdf.js and the book, for a floor's page to read."""
    served = tempfile.mkdtemp(prefix="pdf-floor-")
    build = os.path.join(ROOT, "node_modules", "pdfjs-dist", "build")
    for name in ("pdf.min.mjs", "pdf.worker.min.mjs"):
        shutil.copy(os.path.join(build, name), served)
    shutil.copy(book, os.path.join(served, "book.pdf"))
    with open(os.path.join(served, "index.html"), "w") as page:
        page.write("<!doctype html><title>pdf.js</title>")
    with open(os.path.join(served, "answer.json"), "w") as answer:
        answer.write("{}")
    return served


def pages_per_second(read, where):
    if "error" in read:
        raise RuntimeError(f"{where}: {read['error']}")
    return (read["pages"] - 1) / read["seconds"]


def webkitgtk_pages_per_second(floor_binary, served):
    """pdf.js of the pinned package reading the book in a bare WebKitGTK page."""
    floor = Rig(floor_binary)
    floor.env["NIVORA_FLOOR_DIST"] = served
    floor.env["NIVORA_FLOOR_ANSWER"] = os.path.join(served, "answer.json")
    try:
        floor.start()
        session = floor.session()
        try:
            session.set_script_timeout(120000)
            wait_until(
                # The session may first see the blank page before the floor's own.
                lambda: session.execute(
                    "return location.protocol === 'nivora:' && document.readyState === 'complete'"
                ),
                retry=(Exception,),
                what="the floor's page",
            )
            read = session.execute_async(FLOOR_READ)
        finally:
            session.quit()
    finally:
        floor.stop()
    return pages_per_second(read, "WebKitGTK")


def chromium_pages_per_second(served):
    """pdf.js of the pinned package reading the book in headless Chromium, or None."""
    if not ensure_chromium():
        return None

    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {
            ".mjs": "text/javascript",
            ".html": "text/html",
            ".pdf": "application/pdf",
        }

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=served)
    )
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = free_port()
    driver = subprocess.Popen(
        ["chromedriver", f"--port={port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
    )
    try:
        wait_until(lambda: listening(port), what="chromedriver")
        options = {"binary": shutil.which("chromium"), "args": ["--headless=new", "--no-sandbox"]}
        session = Session(
            f"http://127.0.0.1:{port}", {"browserName": "chrome", "goog:chromeOptions": options}
        )
        try:
            session.set_script_timeout(120000)
            session.navigate(f"http://127.0.0.1:{server.server_address[1]}/index.html")
            read = session.execute_async(FLOOR_READ)
        finally:
            session.quit()
    finally:
        driver.terminate()
        driver.wait()
        server.shutdown()
    try:
        return pages_per_second(read, "Chromium")
    except RuntimeError as error:
        print(error)
        return None


def app_import(build, dragger, book):
    """One drop of the book on a signed-in window: (drop to page 1 ms, pages/s, whole s)."""
    rig = Rig(os.path.join(build, "nivora"))

    def headless(command, args):
        return rigs.headless(rig, os.path.join(build, "nivora-headless"), (command, args))[0]

    try:
        # The toast lives in the frame, which a signed-in learner sees.
        standin = rig.start_standin()
        rigs.sign_in(standin, {"email": "bench@example.org", "password": "senha-forte-3"}, headless)
        rig.start()
        session = rig.session()
        wait_until(lambda: session.execute("return !!window.__nivoraTest"), retry=(Exception,))
        session.execute(WATCH)
        drops.drag_onto_window(
            rig, session, dragger, "uris", ["file://" + urllib.request.pathname2url(book)], SCREEN
        )
        wait_until(lambda: invoke(session, "docs_list")["ok"], timeout_s=120, what="the import")
        wait_until(
            lambda: session.execute("return !document.querySelector('.import-toast')"),
            timeout_s=120,
        )
        log = session.execute("return window.__importLog")
        session.quit()
    finally:
        rig.stop()
    dropped = next(t for t, text in log if text == "drop")
    first = next(t for t, text in log if text and "Lendo página 1 de" in text)
    last = next(t for t, text in log if text and f"Lendo página {PAGES} de" in text)
    done = next(t for t, text in log if text is None and t > last)
    return first - dropped, (PAGES - 1) / ((last - first) / 1000), (done - dropped) / 1000


def pdftotext_seconds(book):
    try:
        t0 = time.monotonic()
        subprocess.run(["pdftotext", book, os.devnull], check=True)
        return time.monotonic() - t0
    except FileNotFoundError:
        return None


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    floor_binary = os.path.join(build, "bench", "shell_floor")
    for path in (os.path.join(build, "nivora"), floor_binary):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the app and the benchmarks first")
    maker = drops.python_with("import reportlab")
    dragger = drops.gtk_python()
    if not maker or not dragger:
        print("needs python3-reportlab and python3-gi with GTK 3")
        return 2
    folder = tempfile.mkdtemp(prefix="pdf-bench-")
    book = os.path.join(folder, "livro.pdf")
    subprocess.run(
        [maker, os.path.join(ROOT, "tests", "e2e", "study_pdf.py"), book, "--book", str(PAGES)],
        check=True,
    )
    served = floor_folder(book)
    try:
        floors, imports = [], []
        for _ in range(rounds):
            floors.append(webkitgtk_pages_per_second(floor_binary, served))
            imports.append(app_import(build, dragger, book))
        floors.append(webkitgtk_pages_per_second(floor_binary, served))
        chromium = chromium_pages_per_second(served)
        poppler = pdftotext_seconds(book)
    finally:
        shutil.rmtree(served, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)
    opening = statistics.median(i[0] for i in imports)
    webview = statistics.median(i[1] for i in imports)
    whole = statistics.median(i[2] for i in imports)
    floor = statistics.median(floors)
    print(f"pages: {PAGES}, rounds: {rounds}")
    print(f"drop to page 1 read: {opening:.0f} ms (pdf.js loads, the file opens)")
    print(
        "page reading, the app's drop path: "
        + ", ".join(f"{i[1]:.0f}" for i in imports)
        + f" pages/s, median {webview:.0f}"
    )
    print(
        "floor, the same pdf.js in a bare WebKitGTK page: "
        + ", ".join(f"{f:.0f}" for f in floors)
        + f" pages/s, median {floor:.0f}"
    )
    # Each round against the floors measured just before and after it.
    ratios = [i[1] / ((floors[n] + floors[n + 1]) / 2) for n, i in enumerate(imports)]
    print(
        "the app against the floor, by round: "
        + ", ".join(f"{r:.2f}×" for r in ratios)
        + f"; median {statistics.median(ratios):.2f}×, of the medians {webview / floor:.2f}×"
        + " (goal ≥ 0.9×)"
    )
    print(f"whole import, drop to stored file: {whole:.2f} s")
    if chromium is None:
        print("pdf.js in Chromium: not run (chromium and chromium-driver could not be installed)")
    else:
        print(f"pdf.js in Chromium: {chromium:.0f} pages/s; the app: {webview / chromium:.2f}×")
    if poppler is None:
        print("pdftotext: not installed (poppler-utils)")
    else:
        print(f"pdftotext: {PAGES / poppler:.0f} pages/s ({poppler:.2f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
