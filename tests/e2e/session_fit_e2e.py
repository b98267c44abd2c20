"""End-to-end tests of the session screen's fit and of what lies around the conversation, in
the real window with real pointer and key input: the composer stays usable at the default size
with the drawer, the lesson map and an ink question's pad open and at the minimum size (its
buttons are what lies under their own centres, and a click on send sends); the resume card of
a session left for two hours; the trash toast's draining bar; and printing, which hides all
but the conversation.

    dbus-run-session -- python3 session_fit_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end. With
NIVORA_E2E_SHOTS set to a folder, each step leaves a screenshot there.
"""

import json
import os
import sqlite3
import sys
import time
import unittest

import frame_e2e
import ink_e2e
import rig
import window_e2e
from account_e2e import shot
from ink_e2e import headless_ok, mark, plant
from rig import invoke, wait_layout, wait_until
from window_e2e import App, geometry

ACCOUNT = {"email": "aluna@example.org", "password": "senha-forte-1"}
DEFAULT_SIZE = (1320, 860)
MINIMUM_SIZE = (1000, 600)
INK_QUESTION = {"kind": "ink", "prompt": "Esboce o gráfico de y = x² entre -2 e 2."}
INK_REPLY = "Vamos ver no quadro.\n\n```zw-question\n" + json.dumps(INK_QUESTION) + "\n```"
FIELD_MIN_PX = 200  # a field this wide still shows a few words of what is typed
HOUR_MS = 3_600_000
SESSIONS = {}  # title -> id, planted before the first run of the app
RESUME_CASES = [  # title, shown messages, phase, age of the last one, card shown
    ("Deixada há duas horas", 7, "teach", 2 * HOUR_MS + 60_000, True),
    ("Deixada há pouco", 7, "teach", 2 * HOUR_MS - 5 * 60_000, False),
    ("Concluída há três horas", 7, "done", 3 * HOUR_MS, False),
    ("Curta e antiga", 2, "teach", 3 * HOUR_MS, False),
    ("Três mensagens antigas", 3, "teach", 3 * HOUR_MS, True),
]

# Each composer control and whether the element under its centre is the control itself.
CONTROLS = """
const composer = document.querySelector(".session-screen .composer");
const controls = {
  send: composer.querySelector(".send-btn"),
  mic: composer.querySelector(".mic-btn"),
  attach: composer.querySelector(".composer-actions .icon-btn[aria-label*='quadro']"),
};
const column = document.querySelector(".session-screen .chat-col").getBoundingClientRect();
const hits = {};
const whole = {};
for (const [name, el] of Object.entries(controls)) {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  hits[name] = !!hit && (hit === el || el.contains(hit));
  whole[name] = r.left >= column.left && r.right <= column.right;
}
const widths = [...composer.querySelectorAll("textarea")].map(
  (f) => Math.round(f.getBoundingClientRect().width));
const pad = document.querySelector(".session-screen .ink-pad");
return {
  hits,
  whole,
  widths,
  chat: Math.round(column.width),
  pad: pad.classList.contains("open") ? Math.round(pad.getBoundingClientRect().width) : 0,
  map: !!document.querySelector(".session-screen .map-panel"),
  drawer: document.querySelector(".drawer").classList.contains("open"),
};
"""

# The controls of the stage that lie outside the window or under the drawer, and whether the
# page scrolls sideways.
OUT_OF_VIEW = """
const stage = document.querySelector(".app > main.stage").getBoundingClientRect();
const out = [...document.querySelectorAll(
    ".stage button, .stage input, .stage select, .stage textarea, .stage [role=tab]")]
  .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible")
  .filter((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && (r.left < stage.left - 0.5 || r.right > innerWidth + 0.5);
  })
  .map((el) => el.getAttribute("aria-label") || el.title || el.textContent.trim().slice(0, 40));
return { out, sideways: document.documentElement.scrollWidth > innerWidth };
"""
LONG_SUBJECT = " ".join(["Matemática aplicada"] * 50)


def database():
    return os.path.join(frame_e2e.data_home(), "app.nivora.desktop", "nivora.db")


def age_messages(session_id, last_age_ms):
    """Moves a session's messages back in time, the last one `last_age_ms` old and each one
    before it a minute older, keeping their order."""
    now = int(time.time() * 1000)
    with sqlite3.connect(database()) as db:
        ids = [
            row[0]
            for row in db.execute(
                "SELECT id FROM messages WHERE session_id = ? ORDER BY created_at, rowid",
                (session_id,),
            )
        ]
        for back, message_id in enumerate(reversed(ids)):
            db.execute(
                "UPDATE messages SET created_at = ? WHERE id = ?",
                (now - last_age_ms - back * 60_000, message_id),
            )


def plant_left(title, shown, phase, doc_id=None):
    """A session of `shown` messages (learner and tutor in turn, the tutor's last) in `phase`;
    its id."""
    created = headless_ok(
        "session_create", {"title": title, "goal": title, "mode": "teach", "docId": doc_id}
    )
    session_id = created["id"]
    for index in range(shown):
        role = "assistant" if (shown - index) % 2 == 1 else "user"
        body = {"text": f"{title}: mensagem {index + 1}."}
        headless_ok("message_add", {"sessionId": session_id, "role": role, "body": body})
    headless_ok("session_update", {"id": session_id, "patch": {"phase": phase}})
    return session_id


def resize(app, size):
    app.session.set_window_rect(width=size[0], height=size[1])
    wait_until(lambda: geometry(app.wid)[2:] == size, what=f"the window at {size}")
    wait_layout(app.session, *size)


def go_home(app):
    app.click_until(
        "nav.rail button[aria-label^='Início']",
        lambda: app.js("return !!document.querySelector('.home-screen')"),
        what="the home screen",
    )


def open_session(app, title):
    """From home, through the session's row in the drawer; waits for its messages."""
    go_home(app)
    app.click_until(
        mark(app, ".drawer-open", title, "session-" + SESSIONS[title]),
        lambda: app.js(
            "return document.querySelector('.session-screen .topbar .crumb.current')"
            "?.textContent === arguments[0]",
            title,
        ),
        what=f"the session {title!r} on the screen",
    )
    wait_until(
        lambda: app.js(
            "return document.querySelector('.session-screen .topbar .crumb.current')"
            "?.textContent === arguments[0] &&"
            " document.querySelectorAll('.session-screen .conversation .msg').length > 0",
            title,
        ),
        what=f"the session {title!r}",
    )


def trash_from_drawer(app, title):
    """A real click on the trash button of the session's row, which shows under the pointer."""
    trash = mark(app, ".drawer .row-trash", f"Apagar {title}", "trash")
    window_e2e.RIG.pointer([("move", *app.point(trash))])
    wait_until(
        lambda: app.js(f'return getComputedStyle(document.querySelector("{trash}")).visibility')
        == "visible",
        what="the trash button under the pointer",
    )
    window_e2e.RIG.pointer([("press",), ("release",)])
    wait_until(
        lambda: app.js("return !!document.querySelector('.toasts .trash-toast')"),
        what="the trash toast",
    )


def close_pad(app):
    """Folds the ink pad by a real click on its handle (the preference outlives the screen)."""
    app.click_until(
        ".session-screen .ink-handle[title='Recolher quadro']",
        lambda: app.js("return !document.querySelector('.ink-pad').classList.contains('open')"),
        what="the pad folded",
    )


def type_answer(app, text):
    app.focus()
    field = ".session-screen .answer-field"
    # Keys typed before a click has moved the focus would go to the ink pad's shortcuts.
    app.click_until(
        field,
        lambda: app.js(
            "return document.activeElement === document.querySelector(arguments[0])", field
        ),
        what="the answer field focused",
    )
    for letter in text:
        window_e2e.RIG.keys(letter)
    wait_until(
        lambda: app.js("return document.querySelector('.answer-field').value") == text,
        what="the typed answer",
    )


def learner_texts(app):
    return app.js(
        "return [...document.querySelectorAll('.session-screen .msg.user .user-text')]"
        ".map((m) => m.textContent);"
    )


class AppCase(unittest.TestCase):
    """One run of the app for a class of cases, its window at SIZE; left at the default size."""

    SIZE = DEFAULT_SIZE

    @classmethod
    def setUpClass(cls):
        cls.app = App().__enter__()
        cls.app.wait_frame()
        resize(cls.app, cls.SIZE)

    @classmethod
    def tearDownClass(cls):
        try:
            resize(cls.app, DEFAULT_SIZE)
        finally:
            cls.app.__exit__(None, None, None)


class Test1ComposerFits(AppCase):
    """The chat column keeps its room: the lesson map, then the drawer, yield first."""

    def check_and_send(self, layout, answer):
        every = {"send": True, "mic": True, "attach": True}
        self.assertEqual(layout["hits"], every, layout)
        # Not cut by the column's edge either.
        self.assertEqual(layout["whole"], every, layout)
        self.assertEqual(len(layout["widths"]), 2, layout)  # the thinking field and the answer
        for width in layout["widths"]:
            self.assertGreaterEqual(width, FIELD_MIN_PX, layout)
        before = learner_texts(self.app)
        ink_e2e.reply("Boa! Seguimos.")
        type_answer(self.app, answer)
        self.app.click(".session-screen .composer .send-btn")
        wait_until(lambda: learner_texts(self.app) == before + [answer], what="the answer sent")
        wait_until(
            lambda: self.app.js(
                "return !!document.querySelector('.session-screen .send-btn:not(.stop)')"
            ),
            what="the turn to end",
        )

    def layout(self, pad_px):
        """The composer's layout once the pad has slid to its width."""
        # Two reads alike: the panels answer the pad's width a frame or two after it changes.
        last = [None]

        def settled():
            got = self.app.js(CONTROLS)
            alike = got["pad"] == pad_px and got == last[0]
            last[0] = got
            return got if alike else None

        return wait_until(settled, what=f"the pad at {pad_px} px and the panels at rest")

    def ink_question_at(self, size, title, pad_px):
        """The layout of a session whose ink question opened the pad, at a window size."""
        resize(self.app, size)
        open_session(self.app, title)
        wait_until(
            lambda: self.app.js(
                "return document.querySelector('.ink-pad').classList.contains('open')"
            ),
            what="the pad opened by the ink question",
        )
        return self.layout(pad_px)

    # At the default size the drawer, the map and the pad took all but 200 px of the column.
    def test_1_default_size_with_drawer_map_and_an_ink_question(self):
        app = self.app
        layout = self.ink_question_at(DEFAULT_SIZE, "Parábola no quadro", 460)
        shot(app.session, "fit-default-ink")
        # The map yields; the drawer and the pad at its stored width stay.
        self.assertFalse(layout["map"], layout)
        self.assertTrue(layout["drawer"], layout)
        self.assertGreaterEqual(layout["chat"], 500, layout)
        self.check_and_send(layout, "ok")

    def test_2_minimum_size_with_an_ink_question(self):
        app = self.app
        # The drawer yields too and the pad narrows: 1000 - 60 (rail) - 500 (column).
        layout = self.ink_question_at(MINIMUM_SIZE, "Parábola na janela pequena", 440)
        shot(app.session, "fit-minimum-ink")
        self.assertFalse(layout["map"], layout)
        self.assertFalse(layout["drawer"], layout)
        # The preference is the learner's: the drawer comes back where there is room.
        self.assertEqual(app.js("return localStorage.getItem('zw.drawer.open')"), None)
        self.check_and_send(layout, "sim")
        go_home(app)
        self.assertTrue(
            app.js("return document.querySelector('.drawer').classList.contains('open')")
        )

    def test_3_minimum_size_without_the_pad(self):
        app = self.app
        resize(app, MINIMUM_SIZE)
        open_session(app, "Frações na janela pequena")
        close_pad(app)
        layout = self.layout(0)
        shot(app.session, "fit-minimum")
        self.assertFalse(layout["map"], layout)
        self.assertTrue(layout["drawer"], layout)
        self.check_and_send(layout, "sim")


class Test3EveryScreenAtTheMinimum(AppCase):
    SIZE = MINIMUM_SIZE

    def test_1_every_screen_keeps_its_controls_in_the_window(self):
        app = self.app
        go_home(app)
        self.assertTrue(
            app.js("return document.querySelector('.drawer').classList.contains('open')")
        )
        screens = [
            ("Início", ".home-screen"),
            ("Biblioteca de PDFs", ".stage .library"),
            ("Revisar", ".stage .review"),
            ("Grafo de conhecimento", ".stage .graph-screen"),
            ("Configurações", ".settings-screen"),
        ]
        for label, screen in screens:
            with self.subTest(label):
                app.click_until(
                    f"nav.rail button[aria-label^='{label}']",
                    lambda: app.js(f"return !!document.querySelector('{screen}')"),
                    what=f"the screen {label}",
                )
                shot(app.session, f"minimum-{label}")
                self.assertEqual(app.js(OUT_OF_VIEW), {"out": [], "sideways": False})

    # A 1,000-character subject wrapped over the top bar and stretched the graph's selector.
    def test_2_a_long_subject_is_cut(self):
        app = self.app
        open_session(app, "Matéria comprida")
        pill = app.js(
            "const p = document.querySelector('.session-bar .subject-pill');"
            "const r = p.getBoundingClientRect();"
            "const bar = document.querySelector('.session-bar').getBoundingClientRect();"
            "return { width: r.width, inBar: r.top >= bar.top && r.bottom <= bar.bottom,"
            " title: p.querySelector('span[title]')?.title };"
        )
        self.assertLessEqual(pill["width"], 260, pill)
        self.assertTrue(pill["inBar"], pill)
        self.assertEqual(pill["title"], LONG_SUBJECT)
        self.assertEqual(app.js(OUT_OF_VIEW), {"out": [], "sideways": False})
        app.click_until(
            "nav.rail button[aria-label^='Grafo de conhecimento']",
            lambda: app.js("return !!document.querySelector('.graph-screen')"),
            what="the graph's screen",
        )
        width = wait_until(
            lambda: app.js(
                "return document.querySelector('.graph-subject select')"
                "?.getBoundingClientRect().width"
            ),
            what="the graph's subject selector",
        )
        self.assertLessEqual(width, 240)
        self.assertEqual(app.js(OUT_OF_VIEW), {"out": [], "sideways": False})


class Test2AroundTheConversation(AppCase):
    def card(self):
        return self.app.js(
            "const c = document.querySelector('.session-screen .resume-card');"
            "return c && c.querySelector('b').textContent;"
        )

    # The screen set the session before its messages and the card judged the empty list.
    def test_1_resume_card_at_its_boundaries(self):
        app = self.app
        for title, _count, _phase, age_ms, shown in RESUME_CASES:
            with self.subTest(title):
                # Aged just before it opens: the screen reads the clock when it draws.
                age_messages(SESSIONS[title], age_ms)
                open_session(app, title)
                if shown:
                    self.assertEqual(
                        wait_until(self.card, what="the resume card"), "Onde você parou"
                    )
                    shot(app.session, "resume-card")
                else:
                    # The messages are on screen and the screen idle: the card would be too.
                    self.assertIsNone(self.card())
        # Continuar dismisses it and puts the cursor in the answer field.
        open_session(app, RESUME_CASES[0][0])
        wait_until(self.card, what="the resume card")
        app.click_until(
            mark(app, ".resume-card button", "Continuar", "continue"),
            lambda: self.card() is None,
            what="the card dismissed",
        )
        self.assertTrue(app.js("return document.activeElement?.classList.contains('answer-field')"))

    # A global progress-bar rule left the toast's bar 0 px wide.
    def test_2_trash_toast_bar_drains(self):
        app = self.app
        go_home(app)
        trash_from_drawer(app, "Sessão para apagar")
        bar = (
            "const bar = document.querySelector('.toasts .trash-toast .bar');"
            "return bar && [bar.getBoundingClientRect().width,"
            " bar.firstElementChild.getBoundingClientRect().width];"
        )
        outer, first = app.js(bar)
        shot(app.session, "trash-toast")
        self.assertGreater(outer, 200)
        self.assertGreater(first, 0)
        # It drains towards the left: narrower and narrower, never wider than the bar.
        later = wait_until(
            lambda: (lambda w: w if w[1] < first - 10 else None)(app.js(bar)),
            what="the bar to drain",
        )
        self.assertEqual(later[0], outer)
        self.assertLess(later[1], first)
        shot(app.session, "trash-toast-draining")

    def test_3_print_hides_all_but_the_conversation(self):
        app = self.app
        title = "Sessão para imprimir"
        age_messages(SESSIONS[title], 3 * HOUR_MS)
        open_session(app, title)
        close_pad(app)  # with room for the lesson map beside the conversation
        wait_until(self.card, what="the resume card")
        # A toast beside the screen: another session trashed from the drawer.
        trash_from_drawer(app, "Outra para a lixeira")
        app.click_until(
            mark(app, ".session-bar .doc-pill", "Apostila", "doc"),
            lambda: app.js("return !!document.querySelector('.session-screen .pdf-overlay')"),
            what="the document's viewer",
        )
        hidden = [
            "nav.rail",
            "aside.drawer",
            ".session-screen .topbar",
            ".session-bar",
            ".map-panel",
            ".composer",
            ".toasts",
            ".resume-card",
            ".pdf-overlay",
            ".ink-pad",
        ]
        kept = [".session-screen .conversation .msg"]
        shown = rig.under_print(
            app.session,
            """return Object.fromEntries(arguments[0].map((selector) => [selector,
                [...document.querySelectorAll(selector)].map((el) => getComputedStyle(el).display)]));""",
            hidden + kept,
        )
        for selector in hidden:
            self.assertTrue(shown[selector], f"{selector} is on the screen")
            self.assertEqual(set(shown[selector]), {"none"}, selector)
        self.assertEqual(len(shown[kept[0]]), 4)
        self.assertNotIn("none", shown[kept[0]])


def setUpModule():
    for title, reply in (
        ("Parábola no quadro", INK_REPLY),
        ("Parábola na janela pequena", INK_REPLY),
        ("Frações na janela pequena", "Vamos somar frações."),
        ("Sessão para apagar", "Até logo."),
        ("Outra para a lixeira", "Tchau."),
    ):
        SESSIONS[title] = plant(title, reply)
    for title, count, phase, _age, _shown in RESUME_CASES:
        SESSIONS[title] = plant_left(title, count, phase)
    doc = headless_ok(
        "doc_create",
        {
            "input": {
                "title": "Apostila de funções",
                "file_name": "funcoes.pdf",
                "pages": ["Funções e gráficos."],
                "outline": [],
            }
        },
    )
    SESSIONS["Sessão para imprimir"] = plant_left("Sessão para imprimir", 4, "teach", doc["id"])
    SESSIONS["Matéria comprida"] = plant("Matéria comprida", "Uma matéria de nome longo.")
    headless_ok(
        "session_set_subject", {"id": SESSIONS["Matéria comprida"], "subject": LONG_SUBJECT}
    )
    with App() as app:
        rig.sign_in(
            window_e2e.STANDIN, ACCOUNT, lambda command, args: invoke(app.session, command, args)
        )


# The same rig as the whiteboard's suite: the stand-in, the headless host, a study area.
prepare = ink_e2e.prepare


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
