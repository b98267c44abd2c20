#!/usr/bin/env python3
"""The whole PDF import in the real window: a 300-page book made with reportlab, dropped from
another program, read by pdf.js in the page and stored; against `pdftotext` on the same file
when poppler-utils is there.

    bench/pdf_import.py [build folder, default build]

Figures are reported, never asserted: the time from the drop to the toast's first page, the
pages per second of the page reading, and the whole import from the drop to the stored file.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import drops  # noqa: E402
import rig as rigs  # noqa: E402
from rig import SCREEN, Rig, invoke, wait_until  # noqa: E402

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


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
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
    rig = Rig(os.path.join(build, "nivora"))

    def headless(command, args):
        line = json.dumps({"id": 1, "cmd": command, "args": args}) + "\n"
        done = subprocess.run(
            [os.path.join(build, "nivora-headless")],
            input=line,
            env=rig.env,
            capture_output=True,
            text=True,
        )
        return json.loads(done.stdout.splitlines()[-1])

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
    print(f"pages: {PAGES}")
    print(f"drop to page 1 read: {first - dropped:.0f} ms (pdf.js loads, the file opens)")
    print(f"page reading: {(PAGES - 1) / ((last - first) / 1000):.0f} pages/s")
    print(f"whole import, drop to stored file: {(done - dropped) / 1000:.2f} s")
    try:
        t0 = time.monotonic()
        subprocess.run(["pdftotext", book, os.devnull], check=True)
        seconds = time.monotonic() - t0
        print(f"pdftotext: {PAGES / seconds:.0f} pages/s ({seconds:.2f} s)")
    except FileNotFoundError:
        print("pdftotext: not installed (poppler-utils)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
