"""End-to-end tests of finding one's way: the first run's questions and the continue column,
trashing a session from the drawer with its undo, and the command palette, in the real window
with real pointer and key input, the data planted through the headless host.

    dbus-run-session -- python3 navigation_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end. With
NIVORA_E2E_SHOTS set to a folder, the drawer and the palette leave screenshots there.
"""

import json
import os
import sys
import unittest

from account_e2e import shot
import frame_e2e
from frame_e2e import App, focus_page, headless, sign_in, wait_frame
import rig
from rig import invoke, wait_layout, wait_until

STARTERS = [
    "Frações sem complicação",
    "Equações do 1º grau",
    "Fotossíntese passo a passo",
    "Brasil Colônia: o essencial",
]
SENTENCE = "tenho prova de fracoes"
# Long enough that the session screen scrolls, with a word only the oldest learner turns have.
OLD_WORD = "quasarfoto"
OLD_AT = 14  # its place among the messages: older, with enough above it to be centred
PASSAGE_WORD = "clorofilase"
GONE_WORD = "zinabrio"

# Finds elements as the learner sees them.
HELPERS = """
const byText = (selector, text) =>
  [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) || null;
"""


def page(session, script, *args):
    return session.execute(HELPERS + script, *args)


def wait_page(session, script, what, *args):
    return wait_until(lambda: page(session, script, *args), what=what)


def ok(answer):
    if "ok" not in answer:
        raise AssertionError(f"command failed: {answer}")
    return answer["ok"]


def call(session, command, args=None):
    return ok(invoke(session, command, args))


def route(session):
    return session.execute("return window.__nivoraTutorTest.currentRoute();")


def point(session, script, *args):
    """The screen point at the centre of the element `script` returns (it must exist)."""
    rect = session.window_rect()
    wait_layout(session, rect["width"], rect["height"])
    box = wait_page(
        session,
        "const el = (() => { " + script + " })();"
        "if (!el) return null; const r = el.getBoundingClientRect();"
        "return r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;",
        "the element to press",
        *args,
    )
    return rect["x"] + box[0], rect["y"] + box[1]


def press_on(session, script, *args):
    x, y = point(session, script, *args)
    frame_e2e.RIG.pointer([("move", x, y), ("press",), ("release",)])


def type_keys(text):
    """Real key presses for lower-case ASCII letters and blanks."""
    for char in text:
        frame_e2e.RIG.keys("space" if char == " " else char)


SIGNED_IN = []


def signed_in():
    """The account on this machine once per run, so each class can also run alone."""
    if not SIGNED_IN:
        sign_in()
        SIGNED_IN.append(True)


def plant_session(title, goal, messages):
    """A session with (role, text) messages, the last one the tutor's so no turn starts."""
    (created,) = headless(("session_create", {"title": title, "goal": goal, "mode": "teach"}))
    session_id = ok(created)["id"]
    # One call each: the host runs the lines of one call side by side, in no set order.
    answers = []
    for role, text in messages:
        body = {"sessionId": session_id, "role": role, "body": {"text": text}}
        answers += headless(("message_add", body))
    return session_id, [ok(answer)["id"] for answer in answers]


def drawer_item(title):
    """An expression for the drawer's item of this title."""
    return f'byText(".drawer-title", {json.dumps(title)})?.closest("li")'


def hover_and_trash(session, title):
    """A real pointer over the drawer item, then a real click on its trash button."""
    x, y = point(session, "return " + drawer_item(title) + ";")
    # From elsewhere: a pointer already resting there moves nothing and hovers nothing.
    frame_e2e.RIG.pointer([("move", x + 400, y), ("move", x, y)])
    button = drawer_item(title) + "?.querySelector('.row-trash')"
    wait_page(
        session,
        f"const b = {button}; return !!b && getComputedStyle(b).visibility === 'visible'"
        " && b.getAttribute('aria-label') === arguments[0];",
        "the trash button on hover",
        "Apagar " + title,
    )
    press_on(session, f"return {button};")


def toast_text(session):
    return page(
        session,
        'const t = document.querySelector(".toast[role=status]"); return t ? t.textContent : null;',
    )


def listed_ids(session):
    return [each["id"] for each in call(session, "sessions_list")]


HEADING_SELECTOR = ".home-screen h1, .home-screen .greet"
HEADING = f"return document.querySelector({json.dumps(HEADING_SELECTOR)});"


def press_outside_fields(session, at):
    """A press at a point of the home screen's heading, `at`: it leaves every field, as a
    learner's click would."""
    frame_e2e.RIG.pointer([("move", *at), ("press",), ("release",)])
    wait_page(
        session,
        "return !document.activeElement?.closest('input, textarea, [contenteditable]');",
        "the focus outside any field",
    )


def open_palette_and_search(session, word):
    # The window takes its stored size after the page's first layout; places measured
    # later must not be those of the first size.
    rect = session.window_rect()
    wait_layout(session, rect["width"], rect["height"])
    focus_page(session)
    frame_e2e.RIG.keys("Control_L", "k")
    wait_page(
        session, "return document.activeElement?.id === 'palette-input';", "the palette's field"
    )
    type_keys(word)
    wait_page(
        session,
        "return document.activeElement?.value === arguments[0];",
        "the typed query",
        word,
    )


class Test1FirstRun(unittest.TestCase):
    def test_onboarding_then_the_starters_of_its_area(self):
        signed_in()
        with App() as session:
            wait_frame(session)
            wait_page(
                session, 'return !!byText(".welcome-title", "Boas-vindas ao Nivora");', "onboarding"
            )
            press_on(session, 'return byText(".welcome-area strong", "Escola");')
            wait_page(
                session,
                "return document.activeElement?.getAttribute('aria-label') === 'Escola';",
                "the sentence box",
            )
            type_keys(SENTENCE)
            frame_e2e.RIG.keys("Return")
            wait_page(session, "return !!document.getElementById('goal-input');", "the goal box")
            tutor = call(session, "settings_get")["tutor"]
            self.assertEqual(tutor["area"], "escola")
            self.assertEqual(tutor["about"], "Estou na escola. " + SENTENCE)
            self.assertIsNone(page(session, 'return document.querySelector(".welcome");'))
            column = wait_page(
                session,
                """
                const col = document.querySelector(".continue-column");
                const rows = [...col.querySelectorAll(".starter-row")].map((r) => r.textContent.trim());
                return rows.length ? { heading: col.querySelector("h2").textContent, rows } : null;
            """,
                "the continue column",
            )
            self.assertEqual(
                column,
                {
                    "heading": "Ideias para começar",
                    "rows": STARTERS + ["Estudar a partir de um PDF seu"],
                },
            )
            press_on(session, 'return byText(".starter-row", arguments[0]);', STARTERS[2])
            wait_page(
                session,
                "return document.getElementById('goal-input').value === arguments[0];",
                "the starter in the goal box",
                STARTERS[2],
            )


class Test2Trash(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        signed_in()
        cls.older, _ = plant_session(
            "Frações", "somar frações", [("user", "frações"), ("assistant", "Vamos lá.")]
        )
        cls.middle, _ = plant_session(
            "Verbos",
            "conjugar verbos",
            [("user", f"o {GONE_WORD} dos verbos"), ("assistant", "Certo.")],
        )
        cls.newer, _ = plant_session(
            "Células", "a célula", [("user", "células"), ("assistant", "Claro.")]
        )
        # Give them subjects so the other grouping has headings of its own.
        headless(
            ("session_set_subject", {"id": cls.older, "subject": "Matemática"}),
            ("session_set_subject", {"id": cls.newer, "subject": "Biologia"}),
        )

    def test_1_undo_with_ctrl_z_outside_fields_only_and_reopen(self):
        with App() as session:
            wait_frame(session)
            wait_page(session, "return !!" + drawer_item("Verbos") + ";", "the drawer's sessions")
            before = listed_ids(session)
            shot(session, "drawer-by-date")
            press_on(session, 'return byText(".seg [role=radio]", "Por matéria");')
            wait_page(session, 'return !!byText(".drawer-heading", "Sem matéria");', "subjects")
            headings = page(
                session,
                'return [...document.querySelectorAll(".drawer-heading")].map((h) => h.textContent);',
            )
            self.assertEqual(headings, ["Biologia", "Matemática", "Sem matéria"])
            shot(session, "drawer-by-subject")

            # The toast lasts 7 s, however busy the machine: each Ctrl+Z below follows its own
            # trash within a few steps, the places it presses measured before the trash.
            # In the goal box, Ctrl+Z is the text's own undo.
            goal = point(session, "return document.getElementById('goal-input');")
            heading = point(session, HEADING)
            hover_and_trash(session, "Verbos")

            # A press can land on a window over the spot (the trash button's tooltip): press
            # again until the goal box has the focus.
            def goal_focused():
                if page(session, "return document.activeElement?.id === 'goal-input';"):
                    return True
                frame_e2e.RIG.pointer([("move", *goal), ("press",), ("release",)])
                return False

            wait_until(goal_focused, what="the goal box focused")
            wait_page(
                session,
                "return !!document.querySelector('.toast[role=status]')"
                " && document.activeElement?.id === 'goal-input';",
                "the toast, and the goal box focused",
            )
            frame_e2e.RIG.keys("Control_L", "z")
            # One more round trip, so a restore started by that key would have been asked.
            call(session, "sessions_list")
            self.assertIsNotNone(toast_text(session))
            self.assertNotIn(self.middle, listed_ids(session))
            press_outside_fields(session, heading)
            frame_e2e.RIG.keys("Control_L", "z")
            wait_until(lambda: listed_ids(session) == before, what="the session back in place")

            # Open it first, so the undo has a screen to bring back.
            press_on(session, 'return byText(".drawer-title", "Verbos");')
            wait_until(
                lambda: route(session) == {"name": "session", "id": self.middle},
                what="the session open",
            )
            hover_and_trash(session, "Verbos")
            # The toast and the home screen, in one read.
            shown = wait_page(
                session,
                "const t = document.querySelector('.toast[role=status]');"
                "const home = window.__nivoraTutorTest.currentRoute().name === 'home';"
                "return t && home && document.querySelector(arguments[0]) ? t.textContent : null;",
                "the toast on the home screen",
                HEADING_SELECTOR,
            )
            self.assertIn("Sessão apagada", shown)
            self.assertIn("Verbos", shown)
            self.assertNotIn(self.middle, listed_ids(session))
            press_outside_fields(session, point(session, HEADING))
            frame_e2e.RIG.keys("Control_L", "z")
            wait_until(lambda: listed_ids(session) == before, what="the session back in place")
            wait_until(
                lambda: route(session) == {"name": "session", "id": self.middle},
                what="the session reopened",
            )
            self.assertIsNone(toast_text(session))

    def test_2_a_trash_left_pending_at_close_is_purged(self):
        with App() as session:
            wait_frame(session)
            press_on(session, 'return byText(".seg [role=radio]", "Por data");')
            # The items move when the groups change: find them after that.
            wait_page(session, 'return !!byText(".drawer-heading", "Hoje");', "the date groups")
            hover_and_trash(session, "Verbos")
            wait_until(lambda: toast_text(session), what="the toast")
        # Closed within the 7 s: the next start purges it.
        (answer,) = headless(("session_get", {"id": self.middle}))
        self.assertEqual(answer.get("err"), "session not found")
        with App() as session:
            wait_frame(session)
            open_palette_and_search(session, GONE_WORD)
            wait_page(
                session,
                'return !!byText(".palette-status", "Nada nas sessões, nas conversas, nas ideias ou nos PDFs.");',
                "the palette's empty result",
            )
            self.assertEqual(
                page(session, "return document.querySelectorAll('[data-key^=m]').length;"), 0
            )


class Test3Palette(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        signed_in()
        messages = [("user", "primeira pergunta sobre a luz")]
        for n in range(30):
            messages.append(("assistant", f"Explicação {n}. " + "Texto longo da aula. " * 12))
            messages.append(
                ("user", f"Entendi a parte {n}." + (f" E o {OLD_WORD}?" if n == 6 else ""))
            )
        messages.append(("assistant", "Fim por hoje."))
        cls.session_id, cls.message_ids = plant_session("Luz e cor", "entender a luz", messages)
        (doc,) = headless(
            (
                "doc_create",
                {
                    "input": {
                        "title": "Apostila de biologia",
                        "file_name": "bio.pdf",
                        "pages": [
                            # Long enough that each page ends its own passage.
                            "Capa da apostila. " * 30,
                            "Página dois sem nada. " * 30,
                            f"A {PASSAGE_WORD} age nas folhas com luz. "
                            + "Mais texto da página. " * 20,
                        ],
                        "outline": [],
                    }
                },
            )
        )
        cls.doc_id = ok(doc)["id"]
        (idea,) = headless(
            (
                "graph_upsert",
                {
                    "sessionId": cls.session_id,
                    "nodes": [
                        {
                            "id": "luz-visivel",
                            "label": "Luz visível",
                            "statement": "A luz tem cores.",
                        }
                    ],
                    "edges": [],
                },
            )
        )
        ok(idea)

    def test_1_an_older_message_opens_centred_and_found(self):
        with App() as session:
            wait_frame(session)
            open_palette_and_search(session, OLD_WORD)
            key = "m" + self.message_ids[OLD_AT]
            wait_page(
                session,
                "return document.querySelector('.palette-item.on')?.dataset.key === arguments[0];",
                "the message hit, chosen",
                key,
            )
            shot(session, "palette-message")
            # The mark lasts 2 s: note where the message is when it gets it, however late
            # this script polls.
            session.execute(
                """
                const id = arguments[0];
                window.__found = null;
                new MutationObserver((changes, observer) => {
                  const el = document.querySelector(`[data-msg="${id}"].found`);
                  if (!el) return;
                  const box = el.closest(".conversation");
                  const r = el.getBoundingClientRect(), v = box.getBoundingClientRect();
                  window.__found = { offset: (r.top + r.bottom) / 2 - (v.top + v.bottom) / 2,
                                     height: r.height, scrolled: box.scrollTop > 0,
                                     at: [...box.querySelectorAll("[data-msg]")].indexOf(el) };
                  observer.disconnect();
                }).observe(document.body, { subtree: true, childList: true, attributes: true,
                                            attributeFilter: ["class"] });
            """,
                self.message_ids[OLD_AT],
            )
            frame_e2e.RIG.keys("Return")
            wait_until(
                lambda: route(session)
                == {"name": "session", "id": self.session_id, "focus": self.message_ids[OLD_AT]},
                what="the session open at the message",
            )
            found = wait_until(
                lambda: session.execute("return window.__found"), what="the mark on the message"
            )
            self.assertEqual(found["at"], OLD_AT, found)
            self.assertTrue(found["scrolled"], found)
            self.assertLess(abs(found["offset"]), found["height"] / 2 + 2, found)
            wait_page(
                session,
                'return !document.querySelector(`[data-msg="${arguments[0]}"].found`);',
                "the mark to fade",
                self.message_ids[OLD_AT],
            )

    def test_2_a_passage_opens_the_library_at_its_page(self):
        with App() as session:
            wait_frame(session)
            open_palette_and_search(session, PASSAGE_WORD)
            # No action has the word: the passage is the first item, chosen.
            wait_page(
                session,
                "return document.querySelector('.palette-item.on')?.dataset.key"
                "?.startsWith('p' + arguments[0] + ':3:');",
                "the passage hit, chosen",
                self.doc_id,
            )
            frame_e2e.RIG.keys("Return")
            wait_until(
                lambda: route(session) == {"name": "library", "doc": self.doc_id, "page": 3},
                what="the library at the passage's page",
            )

    def test_3_every_kind_of_result(self):
        with App() as session:
            wait_frame(session)
            open_palette_and_search(session, "luz")
            # Each key searched as it was typed: the results shown may still be those of "l" or
            # "lu" until the whole word's answer comes.
            groups = wait_page(
                session,
                """
                const g = [...document.querySelectorAll(".palette-group")].map((h) => h.textContent);
                const marks = [...document.querySelectorAll(".palette-item mark")]
                    .map((m) => m.textContent.toLowerCase());
                const whole = marks.length > 0 && marks.every((m) => m === "luz");
                return g.includes("Nos PDFs") && whole ? g : null;
            """,
                "every kind of result for the whole word",
            )
            self.assertEqual(
                groups,
                ["Sessões", "Nas conversas", "Ideias aprendidas", "Nos PDFs", "Tutor"],
            )
            shot(session, "palette-results")


def prepare(rig_, arguments):
    frame_e2e.RIG = rig_
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    frame_e2e.STANDIN = rig_.start_standin()


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
