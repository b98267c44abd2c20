"""End-to-end tests of PDFs in the real window: a PDF made here with reportlab, dragged in from
another program, read by pdf.js in the page, stored, listed in the library, shown in the viewer.

    dbus-run-session -- python3 library_e2e.py /path/to/build/nivora /path/to/nivora-headless

Exit code 77 (skipped) when the program was built without the front end. With
NIVORA_E2E_SHOTS set to a folder, the library and the viewer leave screenshots there.
"""

import hashlib
import os
import subprocess
import sys
import unittest

import rig
from account_e2e import shot  # keeps a frame painting while the driver snaps
from drops import drag_onto_window, gtk_python, python_with
from frame_e2e import focus_page, screen_point
from rig import (
    SCREEN,
    SUBPROCESS_TIMEOUT_S,
    close_app,
    double_press,
    invoke,
    run,
    wait_core,
    wait_layout,
    wait_until,
)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import study_pdf  # noqa: E402  (the texts the made PDF holds)

RIG = None
STANDIN = None
HEADLESS = None
ACCOUNT = {"email": "leitora@example.org", "password": "senha-forte-2"}
LONG_LIBRARY = 90  # books: more than the library draws whole
IMPORT_DEADLINE_S = 60  # a pdf.js that hangs fails here instead of stalling the suite
FILE_NAME = "cálculo_diferencial.pdf"
TEX_ACCENTS_PDF = os.path.normpath(
    os.path.join(HERE, "..", "..", "ui", "pdf", "fixtures", "tex-accents.pdf")
)

HELPERS = """
const byText = (selector, text) =>
  [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) || null;
const labelled = (label) => document.querySelector(`[aria-label="${label}"]`);
"""


def page(session, script, *args):
    return session.execute(HELPERS + script, *args)


def headless(command, args):
    """One command through build/nivora-headless on the rig's folders; its answer."""
    return rig.headless(RIG, HEADLESS, (command, args))[0]


def ok(answer):
    if "ok" not in answer:
        raise AssertionError(f"the call failed: {answer}")
    return answer["ok"]


class App:
    def __enter__(self):
        self.codes_before = len(RIG.exit_codes())
        self.session = RIG.session()
        wait_core(self.session)
        wait_until(
            lambda: self.session.execute("return !!document.querySelector('.app > nav.rail')"),
            what="the frame",
        )
        return self.session

    def __exit__(self, *exc):
        try:
            close_app(RIG, self.session, self.codes_before)
        finally:
            self.session.quit()


WATCH_TOASTS = """
const toasts = window.__toasts = [];
new MutationObserver(() => {
    const toast = document.querySelector(".import-toast");
    const text = toast ? toast.innerText : null;
    if (text && toasts[toasts.length - 1] !== text) toasts.push(text);
}).observe(document.body, { childList: true, subtree: true, characterData: true });
"""


def docs(session):
    return ok(invoke(session, "docs_list"))


def go_library(session):
    wait_until(
        lambda: page(session, rig.clicked("labelled('Biblioteca de PDFs')")),
        what="the library's button",
    )
    wait_until(
        lambda: page(session, "return !!document.querySelector('.library')"),
        what="the library screen",
    )


# Scrolls the library to its end; "free" once the last delete button is what its centre shows.
LAST_DELETE_BUTTON = """
const body = document.querySelector('.library-body');
body.scrollTop = body.scrollHeight;
if (body.scrollTop + body.clientHeight < body.scrollHeight - 1) return null;
const buttons = document.querySelectorAll('.library-delete');
const last = buttons[buttons.length - 1];
const r = last.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
if (last.contains(hit)) return 'free';
return hit?.closest('.toast') ? 'under the toast' : String(hit?.className);
"""


def title_point(session, title):
    """The screen point of a library row's title button."""
    page(
        session,
        """
        document.querySelectorAll('[data-e2e-target]').forEach((el) => el.removeAttribute('data-e2e-target'));
        byText('.library-title', arguments[0]).setAttribute('data-e2e-target', '');
    """,
        title,
    )
    return screen_point(session, "[data-e2e-target]")


class Test1Import(unittest.TestCase):
    """The pin check: a real PDF dropped on the window comes out whole in the library."""

    @classmethod
    def setUpClass(cls):
        cls.drag_python = gtk_python()
        cls.pdf_python = python_with("import reportlab")
        if not cls.drag_python or not cls.pdf_python:
            raise unittest.SkipTest("needs python3-gi with GTK 3 and python3-reportlab")
        cls.pdf = os.path.join(RIG.root, FILE_NAME)
        subprocess.run(
            [cls.pdf_python, os.path.join(HERE, "study_pdf.py"), cls.pdf],
            check=True,
            timeout=SUBPROCESS_TIMEOUT_S,
        )
        with open(cls.pdf, "rb") as f:
            cls.digest = hashlib.sha256(f.read()).hexdigest()

    def drop(self, session, *paths):
        uris = ["file://" + rig_pathname(p) for p in paths]
        return drag_onto_window(RIG, session, self.drag_python, "uris", uris, SCREEN)

    def test_1_a_dropped_pdf_is_read_stored_and_chosen(self):
        with App() as session:
            self.assertEqual(docs(session), [])
            session.execute(WATCH_TOASTS)
            seen = self.drop(session, self.pdf)
            self.assertEqual(seen["ended"], "ok")
            self.assertEqual(seen["events"], 0, "the page saw DOM events of the shell's drag")
            kinds = [event["type"] for event in seen["shell"]]
            self.assertEqual(kinds.count("drop"), 1, seen["shell"])
            self.assertEqual(kinds[0], "over")
            dropped = seen["shell"][-1]["files"]
            self.assertEqual(
                [(f["name"], f["size"]) for f in dropped], [(FILE_NAME, os.path.getsize(self.pdf))]
            )
            self.assertTrue(seen["overlays"], seen)
            text, icon = seen["overlays"][0]
            self.assertEqual(
                text.split("\n"),
                ["Solte para importar", "PDFs vão para a Biblioteca, prontos para estudar."],
            )
            self.assertEqual(icon, "26")

            listed = wait_until(
                lambda: docs(session), timeout_s=IMPORT_DEADLINE_S, what="the import to end"
            )
            wait_until(
                lambda: page(session, "return !document.querySelector('.import-toast')"),
                timeout_s=IMPORT_DEADLINE_S,
                what="the toast to go",
            )
            toasts = session.execute("return window.__toasts")
            self.assertTrue(toasts and toasts[0].startswith("Importando " + FILE_NAME), toasts)
            self.assertTrue(any("Lendo página" in t for t in toasts), toasts)
            # Home, with the document chosen as the next session's material.
            wait_until(
                lambda: page(
                    session, "return document.querySelector('.goal-doc strong')" "?.textContent"
                )
                == study_pdf.TITLE,
                what="the home screen with the document chosen",
            )

            (record,) = listed
            self.assertEqual(record["title"], study_pdf.TITLE)
            self.assertEqual(record["file_name"], FILE_NAME)
            self.assertEqual(record["pages"], len(study_pdf.PAGES))
            self.assertEqual(
                [(e["title"], e["page"], e["depth"]) for e in record["outline"]], study_pdf.OUTLINE
            )

            texts = ok(invoke(session, "doc_pages", {"id": record["id"], "from": 1, "to": 3}))
            joined = " ".join(passage["text"] for passage in texts)
            self.assertIn(study_pdf.HYPHENATED_JOINED, joined)
            self.assertNotIn("demons-", joined)
            self.assertIn("Uma função contínua não tem saltos", joined)
            found = ok(
                invoke(
                    session,
                    "doc_search",
                    {"id": record["id"], "text": study_pdf.SEARCH_WITHOUT_ACCENTS, "limit": 6},
                )
            )
            self.assertTrue(found, "no passage found")
            # Short pages share one passage: the one found spans the page of the text.
            self.assertLessEqual(found[0]["page_start"], study_pdf.SEARCH_PAGE)
            self.assertGreaterEqual(found[0]["page_end"], study_pdf.SEARCH_PAGE)
            self.assertIn("função contínua", found[0]["text"])

            digest = run(
                session,
                """
                const bytes = await t.invoke("doc_file", { id: arguments[0] });
                const sum = await crypto.subtle.digest("SHA-256", bytes);
                return [...new Uint8Array(sum)].map((b) => b.toString(16).padStart(2, "0")).join("");
            """,
                record["id"],
            )
            self.assertEqual(digest, {"ok": self.digest})

    def test_2_a_drop_keeps_only_pdfs_and_a_bad_pdf_shows_its_error(self):
        notes = os.path.join(RIG.root, "notas.txt")
        with open(notes, "w") as f:
            f.write("anotações soltas\n")
        broken = os.path.join(RIG.root, "quebrado.pdf")
        with open(broken, "wb") as f:
            f.write(b"%PDF-1.4 nada\n")
        with App() as session:
            before = len(docs(session))
            seen = self.drop(session, self.pdf, notes)
            self.assertEqual(seen["ended"], "ok")
            wait_until(
                lambda: len(docs(session)) == before + 1,
                timeout_s=IMPORT_DEADLINE_S,
                what="the PDF of the two to be imported",
            )
            self.assertEqual([d["file_name"] for d in docs(session)].count("notas.txt"), 0)
            first_drop = seen["shell"][-1]["files"]
            wait_until(
                lambda: page(session, "return !document.querySelector('.import-toast')"),
                timeout_s=IMPORT_DEADLINE_S,
                what="the toast to go",
            )

            seen = self.drop(session, broken)
            error = wait_until(
                lambda: page(
                    session, "return document.querySelector('.import-toast.bad')" "?.innerText"
                ),
                timeout_s=IMPORT_DEADLINE_S,
                what="the error toast",
            )
            self.assertTrue(error.startswith("Não consegui ler quebrado.pdf: "), error)
            wait_until(
                lambda: page(
                    session,
                    rig.clicked("document.querySelector('.import-toast [aria-label=Fechar]')"),
                ),
                what="the toast's close button",
            )
            wait_until(
                lambda: page(session, "return !document.querySelector('.import-toast')"),
                what="the error toast to close",
            )
            self.assertEqual(len(docs(session)), before + 1)

            # Only the latest drop's files are readable, by their own tokens.
            for token in (first_drop[0]["token"], "../../etc/passwd", ""):
                with self.subTest(token=token):
                    answer = invoke(session, "plugin:drop|read", {"token": token})
                    self.assertEqual(answer, {"err": "no file of the latest drop has this token"})
            latest = seen["shell"][-1]["files"][0]["token"]
            size = run(
                session,
                """
                const bytes = await t.invokePlugin("drop", "read", { token: arguments[0] });
                return bytes.byteLength;
            """,
                latest,
            )
            self.assertEqual(size, {"ok": os.path.getsize(broken)})

    def test_2b_accents_of_classic_tex_fonts_are_stored_in_their_letters(self):
        # Such PDFs were stored as "Introdu¸c˜ao", which no search found.
        with App() as session:
            self.drop(session, TEX_ACCENTS_PDF)
            record = wait_until(
                lambda: next(
                    (d for d in docs(session) if d["file_name"] == "tex-accents.pdf"), None
                ),
                timeout_s=IMPORT_DEADLINE_S,
                what="the PDF with TeX accents to be imported",
            )
            texts = ok(invoke(session, "doc_pages", {"id": record["id"], "from": 1, "to": 2}))
            self.assertTrue(texts[0]["text"].startswith("Introdução Tudo é explícito."), texts)
            for words in ("configurações", "configuracoes", "introdução"):
                with self.subTest(words=words):
                    found = ok(
                        invoke(
                            session, "doc_search", {"id": record["id"], "text": words, "limit": 6}
                        )
                    )
                    self.assertTrue(found, f"nothing found for {words}")
            ok(invoke(session, "doc_delete", {"id": record["id"]}))

    def test_2a_a_session_shows_its_document_and_asks_about_a_page(self):
        record = next(d for d in ok(headless("docs_list", {})) if d["title"] == study_pdf.TITLE)
        created = ok(
            headless(
                "session_create",
                {
                    "title": "Limites com o PDF",
                    "goal": "limites",
                    "mode": "teach",
                    "docId": record["id"],
                },
            )
        )
        with App() as session:
            wait_until(
                lambda: page(
                    session,
                    rig.clicked(
                        "[...document.querySelectorAll('.drawer-list button')]"
                        ".find((b) => b.textContent.includes('Limites com o PDF'))"
                    ),
                ),
                what="the session in the drawer",
            )
            wait_until(
                lambda: page(session, "return !!document.querySelector('.doc-pill')"),
                what="the session's document pill",
            )
            page(session, "document.querySelector('.doc-pill').click();")

            def label():
                return page(
                    session,
                    "return document.querySelector('.pdf-dialog')?.getAttribute('aria-label') ?? null",
                )

            wait_until(lambda: label() == f"{study_pdf.TITLE}, página 1", what="the viewer")
            self.assertEqual(
                page(session, "return labelled('Perguntar sobre a página 1').placeholder"),
                "Perguntar ao tutor sobre a página 1…",
            )
            shot(session, "session-viewer")
            page(
                session,
                """
                const field = labelled('Perguntar sobre a página 1');
                field.focus();
                const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
                setter.call(field, 'O que é épsilon?');
                field.dispatchEvent(new Event('input', { bubbles: true }));
            """,
            )
            # Keys go to the focused window.
            focus_page(session)
            RIG.keys("Return")

            def asked():
                detail = ok(headless("session_get", {"id": created["id"]}))
                return [m["body"] for m in detail["messages"] if m["role"] == "user"]

            # The turn's hidden page read may be stored by the time the question is seen.
            bodies = wait_until(asked, what="the question stored")
            question = next(b for b in bodies if not b.get("hidden"))
            self.assertEqual(question.get("page"), 1, bodies)
            self.assertEqual(question.get("text"), "O que é épsilon?")

            # Asking hands the page to the conversation, which closes the viewer; Escape outside
            # the bar closes one opened again.
            wait_until(lambda: label() is None, what="the viewer to close after asking")
            page(session, "document.querySelector('.doc-pill').click();")
            wait_until(lambda: label() is not None, what="the viewer again")
            page(session, "document.activeElement?.blur();")
            RIG.keys("Escape")
            wait_until(lambda: label() is None, what="the viewer to close")

    def test_3_the_library_lists_renames_views_and_deletes(self):
        with App() as session:
            go_library(session)
            rows = wait_until(
                lambda: page(
                    session,
                    """
                return [...document.querySelectorAll('.library-row')].map((row) => [
                    row.querySelector('.library-title').textContent,
                    row.querySelector('.library-details').textContent]);
            """,
                ),
                what="the library's rows",
            )
            titles = [title for title, _ in rows]
            self.assertIn(study_pdf.TITLE, titles)
            details = dict(rows)[study_pdf.TITLE]
            self.assertTrue(
                details.startswith("3 páginas · 2 capítulos no sumário · importado em "), details
            )
            shot(session, "library-list")

            # The viewer: page 1, the next page by key, zoom, drawn pixels, Escape.
            wait_until(
                lambda: page(
                    session,
                    rig.clicked(
                        "[...document.querySelectorAll('.library-row')].find((r) =>"
                        " r.querySelector('.library-title').textContent === arguments[0])"
                        "?.querySelector('.library-cover')"
                    ),
                    study_pdf.TITLE,
                ),
                what="the book's cover",
            )

            def label():
                return page(
                    session,
                    "return document.querySelector('.pdf-dialog')?.getAttribute('aria-label') ?? null",
                )

            wait_until(lambda: label() == f"{study_pdf.TITLE}, página 1", what="the viewer")
            drawn = """
                const canvas = document.querySelector('.pdf-canvas');
                if (!canvas || canvas.width === 0 || canvas.classList.contains('hidden')) return false;
                const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
                const first = data.slice(0, 4).join();
                for (let i = 0; i < data.length; i += 4 * 97) {
                    if (data.slice(i, i + 4).join() !== first) return true;
                }
                return false;
            """
            wait_until(lambda: page(session, drawn), what="the page's pixels on the canvas")
            focus_page(session)
            page(session, "document.activeElement?.blur();")
            RIG.keys("Right")
            wait_until(lambda: label() == f"{study_pdf.TITLE}, página 2", what="page 2")
            page(session, "labelled('Aumentar').click();")
            self.assertEqual(
                page(session, "return document.querySelector('.pdf-zoom').textContent"), "125%"
            )
            shot(session, "viewer")
            RIG.keys("Escape")
            wait_until(lambda: label() is None, what="the viewer to close")

            # Rename by a real double press, which opens no viewer, then the two-click delete.
            # (The first click of a double click opened the viewer over the title, and the field
            # never showed.)
            record = next(d for d in docs(session) if d["title"] == study_pdf.TITLE)
            double_press(RIG, title_point(session, study_pdf.TITLE))
            wait_until(lambda: page(session, "return !!labelled('Título')"), what="the title field")
            self.assertIsNone(label(), "the double press left the viewer open")
            page(
                session,
                """
                const field = labelled('Título');
                const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
                setter.call(field, '  Cálculo I  ');
                field.dispatchEvent(new Event('input', { bubbles: true }));
                field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
            """,
            )
            wait_until(
                lambda: page(session, "return !!byText('.library-title', 'Cálculo I')"),
                what="the new title in the list",
            )
            self.assertEqual(ok(headless("doc_get", {"id": record["id"]}))["title"], "Cálculo I")
            self.assertIsNone(label(), "the rename opened the viewer")

            # One real click on the title still opens the viewer.
            RIG.pointer([("move", *title_point(session, "Cálculo I")), ("press",), ("release",)])
            wait_until(lambda: label() == "Cálculo I, página 1", what="the viewer from a click")
            page(session, "document.activeElement?.blur();")
            RIG.keys("Escape")
            wait_until(lambda: label() is None, what="the viewer to close")

            delete = "labelled('Apagar Cálculo I')"
            page(session, f"{delete}.click();")
            self.assertEqual(page(session, f"return {delete}.textContent"), "Apagar?")
            self.assertTrue(page(session, f"return {delete}.classList.contains('danger')"))
            page(session, f"{delete}.click();")
            wait_until(
                lambda: page(session, "return !byText('.library-title', 'Cálculo I')"),
                what="the row to go",
            )
            self.assertNotIn(record["id"], [d["id"] for d in docs(session)])

    def test_4_an_empty_library_shows_the_drop_or_click_button(self):
        with App() as session:
            for record in docs(session):
                ok(invoke(session, "doc_delete", {"id": record["id"]}))
            go_library(session)
            wait_until(
                lambda: page(
                    session,
                    "return !!byText('.library-empty strong',"
                    " 'Solte um PDF em qualquer lugar da janela')",
                ),
                what="the empty library",
            )
            self.assertFalse(page(session, "return !!document.querySelector('.library-note')"))
            shot(session, "library-empty")

    def test_5_the_import_toast_leaves_the_last_delete_button_free(self):
        broken = os.path.join(RIG.root, "estragado.pdf")
        with open(broken, "wb") as f:
            f.write(b"%PDF-1.4 nada\n")
        for n in range(14):
            ok(
                headless(
                    "doc_create",
                    {
                        "input": {
                            "title": f"Apostila {n:02}",
                            "file_name": f"a{n}.pdf",
                            "pages": ["texto"],
                            "outline": [],
                        }
                    },
                )
            )
        with App() as session:
            if not page(
                session, "return document.querySelector('.drawer').classList.contains('open')"
            ):
                page(session, "document.querySelector('nav.rail .rail-btn').click();")
            go_library(session)
            self.drop(session, broken)
            wait_until(
                lambda: page(session, "return !!document.querySelector('.import-toast.bad')"),
                timeout_s=IMPORT_DEADLINE_S,
                what="the error toast",
            )
            try:
                for width, height in ((1320, 860), (1000, 600)):
                    with self.subTest(size=(width, height)):
                        session.set_window_rect(width=width, height=height)
                        wait_layout(session, width, height)
                        covered = wait_until(
                            lambda: page(session, LAST_DELETE_BUTTON),
                            what="the list scrolled to its end",
                        )
                        self.assertEqual(covered, "free")
                        shot(session, f"library-toast-{width}x{height}")
            finally:
                session.set_window_rect(width=1320, height=860)
            page(session, "document.querySelector('.import-toast [aria-label=Fechar]').click();")

    def test_6_a_long_library_draws_around_the_view_in_its_order(self):
        for record in ok(headless("docs_list", {})):
            ok(headless("doc_delete", {"id": record["id"]}))
        # Every third book reads as scanned and carries a warning line, so rows differ in height.
        books = []
        for n in range(LONG_LIBRARY):
            text = "texto" if n % 3 == 0 else "Uma página inteira de texto legível. " * 20
            book = {"title": f"Volume {n:03}", "file_name": f"v{n}.pdf", "pages": [text]}
            books.append(("doc_create", {"input": dict(book, outline=[])}))
        for answer in rig.headless(RIG, HEADLESS, *books):
            ok(answer)
        with App() as session:
            go_library(session)
            expected = [d["title"] for d in docs(session)]
            wait_until(
                lambda: page(session, "return document.querySelectorAll('.library-row').length")
                > 0,
                what="the rows",
            )
            seen = []
            drawn_most = 0
            while True:
                drawn, titles, at_end = wait_until(
                    lambda: page(session, WINDOW_STEP, len(seen)), what="a scroll step"
                )
                drawn_most = max(drawn_most, drawn)
                # Rows already seen may be drawn again; each new one continues the order.
                for title in titles:
                    if title not in seen:
                        seen.append(title)
                if at_end:
                    break
            self.assertEqual(seen, expected)
            self.assertLess(drawn_most, LONG_LIBRARY)
            self.assertEqual(page(session, LAST_DELETE_BUTTON), "free")

            # A row that holds the focus stays drawn far out of sight; Tab from the last row
            # drawn goes on to the next book.
            wait_until(
                lambda: page(
                    session,
                    "document.querySelector('.library-body').scrollTop = 0;"
                    "const title = byText('.library-title', arguments[0]);"
                    "title?.closest('.library-row').querySelector('.library-delete').focus();"
                    "return !!title;",
                    expected[0],
                ),
                what="the first book drawn again",
            )
            page(
                session,
                "const body = document.querySelector('.library-body');"
                "body.scrollTop = body.scrollHeight;",
            )
            wait_until(
                lambda: page(
                    session, "return !!byText('.library-title', arguments[0])", expected[-1]
                ),
                what="the last book drawn",
            )
            self.assertEqual(
                page(
                    session,
                    "return document.activeElement.closest('.library-row')"
                    "?.querySelector('.library-title').textContent",
                ),
                expected[0],
            )
            page(session, "document.activeElement.blur();")
            last_drawn = wait_until(
                lambda: page(session, FOCUS_LAST_DRAWN, expected[0], LONG_LIBRARY),
                what="the last drawn row focused",
            )
            focus_page(session)
            RIG.keys("Tab")
            following = expected[expected.index(last_drawn) + 1]
            wait_until(
                lambda: page(
                    session,
                    "const row = document.activeElement.closest('.library-row');"
                    "return row?.querySelector('.library-title').textContent === arguments[0]"
                    " && document.activeElement.classList.contains('library-cover');",
                    following,
                ),
                what="the focus on the next book's cover",
            )


# Scrolls the library by half a view from where the last step left it, once the rows drawn
# cover the view: [rows drawn, titles in sight in order, whether the list's end is in sight].
WINDOW_STEP = """
const body = document.querySelector('.library-body');
const box = body.getBoundingClientRect();
const rows = [...document.querySelectorAll('.library-row')];
const inSight = rows.filter((row) => {
  const r = row.getBoundingClientRect();
  return r.bottom > box.top && r.top < box.bottom;
});
if (inSight.length === 0) return null;
const atEnd = body.scrollTop + body.clientHeight >= body.scrollHeight - 1;
const titles = inSight.map((row) => row.querySelector('.library-title').textContent);
if (!atEnd) body.scrollTop += body.clientHeight / 2;
return [rows.length, titles, atEnd];
"""

# arguments: the first book's title, the count of books. With the list at its top and drawn
# only around it, focuses the delete button of the last row drawn: its title, or null before.
FOCUS_LAST_DRAWN = """
const [first, count] = arguments;
const body = document.querySelector('.library-body');
body.scrollTop = 0;
const rows = document.querySelectorAll('.library-row');
if (rows.length >= count || rows[0].querySelector('.library-title').textContent !== first)
  return null;
const last = rows[rows.length - 1];
last.querySelector('.library-delete').focus();
return last.querySelector('.library-title').textContent;
"""


def rig_pathname(path):
    import urllib.request

    return urllib.request.pathname2url(path)


def prepare(rig_, arguments):
    global RIG, STANDIN, HEADLESS
    RIG = rig_
    HEADLESS = os.path.abspath(arguments[1])
    STANDIN = RIG.start_standin()
    rig.sign_in(STANDIN, ACCOUNT, lambda command, args: headless(command, args))
    settings = ok(headless("settings_get", {}))
    for provider in settings["providers"]:
        provider.pop("has_key", None)
    settings["tutor"] = {"area": "Matemática"}
    ok(headless("settings_save", {"settings": settings}))


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
