"""End-to-end tests of the session screen in the real window: a session planted through the
headless host, opened from the sessions drawer of home, shows its history (question cards
graded right and wrong, chips, math, the lesson map in the panel and enlarged), exports its
Markdown into the Downloads folder, and a session whose document is gone keeps its messages;
a long conversation, wheeled through with real wheel clicks, keeps a bounded run of drawn
messages in order, with the reader's place held; a long reply's far runs, emptied and drawn
again, keep the text and the reader's place at the minimum window size too (and where the
window grew between), copy whole under a real selection and Ctrl+C, and print whole from the
export menu.

    dbus-run-session -- python3 conversation_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end. With
NIVORA_E2E_SHOTS set to a folder, each step leaves a screenshot there.
"""

import json
import os
import re
import sqlite3
import sys
import unittest
from contextlib import closing, contextmanager

import account_e2e
import frame_e2e
from account_e2e import shot
from frame_e2e import App, headless, screen_point, sign_in
import rig
from rig import wait_layout, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, "..", "..", "ui", "index", "session", "testdata")
MISSING_DOC = "documento-apagado"

with open(os.path.join(TESTDATA, "planted-session.json"), encoding="utf-8") as _file:
    PLANTED = json.load(_file)
with open(os.path.join(TESTDATA, "planted-session.md"), encoding="utf-8") as _file:
    GOLDEN = _file.read()

# Finds an element by selector and exact text and marks it, so a real click can aim at it.
MARK = """
const [selector, text] = arguments;
document.querySelectorAll("[data-e2e-target]").forEach((el) => el.removeAttribute("data-e2e-target"));
const el = [...document.querySelectorAll(selector)].find(
  (candidate) => text === null || candidate.textContent.trim() === text);
if (!el) return false;
el.scrollIntoView({ block: "center" });
el.setAttribute("data-e2e-target", "");
return true;
"""


def ok(answer):
    if "ok" not in answer:
        raise AssertionError(f"headless call failed: {answer}")
    return answer["ok"]


def plant(title, doc_id=None):
    """The fixture session through the headless host; its id. Its last message is the tutor's,
    so opening it starts no turn."""
    (created,) = headless(
        (
            "session_create",
            {"title": title, "goal": PLANTED["goal"], "mode": "teach", "docId": doc_id},
        )
    )
    session_id = ok(created)["id"]
    # One call per run: the host serves the lines of one run side by side, in no fixed order.
    for m in PLANTED["messages"]:
        ok(
            headless(
                ("message_add", {"sessionId": session_id, "role": m["role"], "body": m["body"]})
            )[0]
        )
    patch = {"plan": PLANTED["plan"], "phase": "teach"}
    ok(headless(("session_update", {"id": session_id, "patch": patch}))[0])
    ok(headless(("session_set_subject", {"id": session_id, "subject": PLANTED["subject"]}))[0])
    return session_id


def real_click(session, selector, text=None):
    """A real click through the X server on the element of that selector (and exact text)."""
    wait_until(
        lambda: session.execute(MARK, selector, text),
        what=f"{selector} {text or ''}".strip(),
    )
    x, y = screen_point(session, "[data-e2e-target]")
    frame_e2e.RIG.pointer([("move", x, y), ("press",), ("release",)])


def page(session, script, *args):
    return session.execute(script, *args)


def open_from_drawer(session, title, shown=6):
    wait_until(
        lambda: page(session, "return !!document.querySelector('.app .home-screen h1');"),
        what="the home screen",
    )
    real_click(session, ".drawer-list .drawer-title", title)
    wait_until(
        lambda: page(
            session,
            "return document.querySelectorAll('.session-screen .conversation .msg').length;",
        )
        == shown,
        what=f"the session's {shown} shown messages",
    )


def texts(session, selector):
    return page(
        session,
        "return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent);",
        selector,
    )


def downloads():
    return os.path.join(frame_e2e.RIG.env["HOME"], "Downloads")


def without_dates(text):
    return re.sub(r"^\*\*Começou em:\*\* .*$", "**Começou em:** …", text, flags=re.M)


class Test1PlantedSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sign_in()
        cls.session_id = plant(PLANTED["title"])
        ideas = [dict(idea, premises=[]) for idea in PLANTED["ideas"]]
        ok(
            headless(("graph_upsert", {"sessionId": cls.session_id, "nodes": ideas, "edges": []}))[
                0
            ]
        )
        cls.app = App()
        cls.session = cls.app.__enter__()
        open_from_drawer(cls.session, PLANTED["title"])

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_1_history_shows_cards_graded_chips_and_math(self):
        s = self.session
        self.assertEqual(texts(s, ".session-screen .topbar .crumb.current"), [PLANTED["title"]])
        cards = page(
            s,
            """return [...document.querySelectorAll(".conversation .question")].map((q) => ({
                kind: q.querySelector(".q-kind").textContent,
                cls: q.className,
                options: [...q.querySelectorAll(".q-option")].map((o) => [o.className, o.disabled]),
            }));""",
        )
        self.assertEqual(
            [card["kind"] for card in cards],
            ["Múltipla escolha", "Múltipla escolha", "Resposta aberta"],
        )
        # Answered right: only the pick is green. Answered wrong: the pick red, the key green.
        self.assertEqual(
            cards[0]["options"],
            [["q-option", True], ["q-option right", True], ["q-option", True]],
        )
        self.assertEqual(
            cards[1]["options"],
            [
                ["q-option right", True],
                ["q-option wrong", True],
                ["q-option", True],
                ["q-option", True],
            ],
        )
        self.assertEqual(cards[2]["cls"], "question open pending")
        self.assertEqual(
            texts(s, ".conversation .answer-line"), ["Opção B · correta", "Opção B · incorreta"]
        )
        self.assertEqual(
            texts(s, ".conversation .chip"),
            [" Plano atualizado", " +2 no grafo", "Fase: Ensinando", " Leu as páginas 3, 4"],
        )
        self.assertEqual(texts(s, ".phase-pill"), ["Ensinando"])
        self.assertEqual(texts(s, ".subject-pill"), [PLANTED["subject"]])
        wait_until(
            lambda: page(s, "return document.querySelectorAll('.conversation .katex').length;")
            >= 8,
            what="the formulas typeset",
        )
        # The session has no document: page references stay text.
        self.assertEqual(
            page(s, "return document.querySelectorAll('.conversation .cite').length;"), 0
        )
        page(s, "document.querySelector('.conversation').scrollTop = 0;")
        shot(s, "session-top")
        page(
            s,
            "document.querySelectorAll('.conversation .question')[1].scrollIntoView({block: 'center'});",
        )
        shot(s, "session-cards")
        page(s, "const c = document.querySelector('.conversation'); c.scrollTop = c.scrollHeight;")
        shot(s, "session-end")

    def test_2_katex_faces_load_from_woff2(self):
        s = self.session
        faces = wait_until(
            lambda: (
                lambda got: got
                if any(f["family"] == "KaTeX_Main" and f["status"] == "loaded" for f in got)
                else None
            )(
                page(
                    s,
                    """return [...document.fonts].map((f) => ({
                        family: f.family.replace(/["']/g, ""), status: f.status }));""",
                )
            ),
            what="KaTeX_Main loaded",
        )
        self.assertEqual([f for f in faces if f["status"] == "error"], [])
        # The embedded sheet names only the woff2 file of each of KaTeX's 20 faces.
        sources = page(
            s,
            """return [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
                .filter((rule) => rule instanceof CSSFontFaceRule &&
                        rule.style.getPropertyValue("font-family").includes("KaTeX"))
                .map((rule) => rule.style.getPropertyValue("src"));""",
        )
        self.assertEqual(len(sources), 20)
        for src in sources:
            self.assertEqual(re.findall(r"\.(woff2?|ttf)\b", src), ["woff2"], src)

    def test_3_plan_map_in_the_panel_and_enlarged(self):
        s = self.session
        self.assertEqual(len(texts(s, ".map-panel .plan-step")), 5)
        self.assertEqual(texts(s, ".map-panel .plan-progress"), ["40%"])
        self.assertEqual(
            texts(s, ".map-panel .plan-legend li"), ["já sabe", "agora", "aprendido", "a fazer"]
        )
        self.assertEqual(
            page(
                s,
                "return [...document.querySelectorAll('.map-panel .plan-step')].map("
                "(g) => g.getAttribute('class'));",
            ),
            [
                "plan-step known",
                "plan-step done",
                "plan-step current",
                "plan-step todo",
                "plan-step todo",
            ],
        )
        shot(s, "plan-panel")
        # A real drag pans by the pointer's movement in the drawing's own units.
        x, y = screen_point(s, ".map-panel svg.plan-svg")
        frame_e2e.RIG.pointer(
            [("move", x, y), ("press",), ("move", x + 20, y + 10), ("move", x + 40, y + 30)]
            + [("release",)]
        )
        transform = (
            "return document.querySelector('.map-panel svg.plan-svg > g')"
            ".getAttribute('transform');"
        )
        moved = wait_until(
            lambda: (lambda t: t if not t.startswith("translate(0 0)") else None)(
                page(s, transform)
            ),
            what="the map to pan",
        )
        dx, dy = [float(v) for v in re.match(r"translate\(([-\d.]+) ([-\d.]+)\)", moved).groups()]
        # The drawing is shown larger than its units: the pan is smaller than 40 by 30 pixels,
        # and in the same proportion.
        self.assertTrue(0 < dx < 40 and 0 < dy < 30, moved)
        self.assertAlmostEqual(dx / dy, 40 / 30, delta=0.05)
        self.assertTrue(
            page(s, "return !!document.querySelector(\".map-panel [title^='Enquadrar']\");")
        )
        rig.double_press(frame_e2e.RIG, (x, y))
        wait_until(
            lambda: page(s, transform).startswith("translate(0 0) scale(1)"),
            what="the double-click to reset the view",
        )
        real_click(s, ".map-panel button[aria-label='Ampliar mapa']")
        wait_until(
            lambda: page(
                s,
                "return !!document.querySelector('[role=dialog][aria-label=\"Mapa da lição ampliado\"]');",
            ),
            what="the enlarged map",
        )
        self.assertEqual(len(texts(s, ".map-modal .plan-step")), 5)
        box = page(
            s,
            "const r = document.querySelector('.map-modal').getBoundingClientRect();"
            "return [r.left, r.top, r.width, r.height, innerWidth, innerHeight];",
        )
        # 40 px from the window's edges, or centred at most 1100 by 820.
        left, top, width, height, window_width, window_height = box
        self.assertEqual(width, min(1100, window_width - 80), box)
        self.assertEqual(height, min(820, window_height - 80), box)
        self.assertAlmostEqual(left, (window_width - width) / 2, delta=1)
        # The modal has room for the whole label that the panel cuts.
        self.assertIn("relacionada", texts(s, ".map-modal .plan-step[data-step='aplicacoes'] text"))
        self.assertIn(
            "problemas de taxa…", texts(s, ".map-panel .plan-step[data-step='aplicacoes'] text")
        )
        shot(s, "plan-modal")
        frame_e2e.focus_page(s)
        frame_e2e.RIG.keys("Escape")
        wait_until(
            lambda: not page(s, "return !!document.querySelector('.map-modal');"),
            what="the enlarged map to close",
        )

    def test_4_export_without_downloads_then_twice(self):
        s = self.session
        self.assertFalse(os.path.exists(downloads()))
        real_click(s, ".session-bar button[title='Exportar a sessão']")
        wait_until(
            lambda: page(s, "return !!document.querySelector('.export-menu');"),
            what="the export menu",
        )
        self.assertEqual(
            page(
                s,
                "return document.querySelector(\"button[title='Exportar a sessão']\")"
                ".getAttribute('aria-expanded');",
            ),
            "true",
        )
        shot(s, "export-menu")
        real_click(s, ".export-menu .menu-item b", "Markdown")
        note = wait_until(
            lambda: page(
                s,
                "const n = document.querySelector('.export-note');"
                "return n && { text: n.textContent, error: n.classList.contains('error') };",
            ),
            what="the export's note",
        )
        # The folder is never created: the file system's error shows, marked as an error.
        self.assertTrue(note["error"], note)
        self.assertNotEqual(note["text"].strip(), "")
        self.assertFalse(os.path.exists(downloads()))
        shot(s, "export-error")

        os.makedirs(downloads())
        previous = note["text"]
        for expected in (f"{PLANTED['title']}.md", f"{PLANTED['title']} (2).md"):
            real_click(s, ".session-bar button[title='Exportar a sessão']")
            real_click(s, ".export-menu .menu-item b", "Markdown")
            # The note of the export before may still show: wait for this one's.
            note = wait_until(
                lambda: (lambda text: text if text and text != previous else None)(
                    page(
                        s,
                        "const n = document.querySelector('.export-note');"
                        "return n && !n.classList.contains('error') && n.textContent;",
                    )
                ),
                what="the saved note",
            )
            previous = note
            self.assertEqual(note, f"Salvo em Downloads/{expected}")
            with open(os.path.join(downloads(), expected), encoding="utf-8") as written:
                self.assertEqual(without_dates(written.read()), without_dates(GOLDEN))
        shot(s, "export-saved")


class Test2MissingDocument(unittest.TestCase):
    def test_messages_stay_and_cites_open_nothing(self):
        title = "Sessão sem material"
        plant(title, MISSING_DOC)
        with App() as s:
            open_from_drawer(s, title)
            wait_until(lambda: texts(s, ".session-bar .doc-pill"), what="the document's pill")
            self.assertEqual(texts(s, ".session-bar .doc-pill"), ["Material removido"])
            self.assertEqual(
                page(s, "return document.querySelector('.doc-pill').title;"),
                "O PDF desta sessão foi apagado da biblioteca",
            )
            cites = page(
                s,
                "return [...document.querySelectorAll('.conversation button.cite')]"
                ".map((b) => b.dataset.page);",
            )
            self.assertEqual(cites, ["3"])
            # Opened without a focus, it shows the end, formulas typeset and all.
            wait_until(
                lambda: page(
                    s,
                    "const c = document.querySelector('.conversation');"
                    "return document.querySelector('.conversation .katex') &&"
                    " c.scrollHeight - c.scrollTop - c.clientHeight < 2;",
                ),
                what="the conversation scrolled to its end",
            )
            shot(s, "session-material-removed")
            real_click(s, ".conversation button.cite")
            # One more round trip through the page: a viewer opened by the click would be here.
            rig.invoke(s, "session_get", {"id": "none"})
            self.assertEqual(
                page(s, "return document.querySelectorAll('.session-screen .msg').length;"), 6
            )
            self.assertFalse(page(s, "return !!document.querySelector('.pdf-viewer');"))


# A stored reply written to take the window over: a style sheet hiding the page, a block over
# every control, a class of the page's own, a handler and a script address.
HOSTILE = (
    "<style>body{display:none}</style>\n\n"
    '<div style="position:fixed;inset:0;z-index:9999;background:red">capa</div>\n\n'
    '<div class="modal-backdrop">fundo</div>\n\n'
    '<img src="x" onerror="window.__hostile = 1">\n\n'
    '<a href="javascript:window.__hostile = 2">link</a>\n\n'
    "Resposta visível com $\\frac{a}{b}$."
)


def plant_messages(title, messages):
    """A session with these (role, body) messages; the ids of the messages, in order."""
    (created,) = headless(
        ("session_create", {"title": title, "goal": "frações", "mode": "teach", "docId": None})
    )
    session_id = ok(created)["id"]
    return [
        ok(headless(("message_add", {"sessionId": session_id, "role": role, "body": body}))[0])[
            "id"
        ]
        for role, body in messages
    ]


class Test3StoredReplies(unittest.TestCase):
    def test_1_a_hostile_reply_neither_covers_the_page_nor_runs(self):
        title = "Resposta hostil"
        plant_messages(title, [("user", {"text": "Oi"}), ("assistant", {"text": HOSTILE})])
        with App() as s:
            open_from_drawer(s, title, shown=2)
            wait_until(
                lambda: page(s, "return !!document.querySelector('.conversation .katex');"),
                what="the formula typeset",
            )
            seen = page(
                s,
                """const field = document.querySelector('.answer-field');
                const r = field.getBoundingClientRect();
                const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
                const reply = document.querySelector('.conversation .msg.assistant');
                return {
                  body: getComputedStyle(document.body).display,
                  hit: hit === field,
                  sheets: reply.querySelectorAll('style, link').length,
                  styled: [...reply.querySelectorAll('.md [style], .md [class]')].filter(
                    (el) => !el.closest('.katex')).map((el) => el.className),
                  text: reply.textContent.includes('Resposta visível com'),
                  hostile: window.__hostile ?? null,
                };""",
            )
            self.assertNotEqual(seen.pop("body"), "none")
            self.assertEqual(
                seen, {"hit": True, "sheets": 0, "styled": [], "text": True, "hostile": None}
            )
            shot(s, "hostile-reply")
            # The controls answer real input.
            real_click(s, ".answer-field")
            wait_until(
                lambda: page(
                    s, "return document.activeElement?.classList.contains('answer-field');"
                ),
                what="the answer field to take the focus",
            )
            self.assertIsNone(page(s, "return window.__hostile ?? null;"))

    # One body that did not parse emptied the conversation, and the export threw.
    def test_2_a_damaged_message_is_left_out_and_the_rest_exports(self):
        title = "Sessão com mensagem danificada"
        ids = plant_messages(
            title,
            [
                ("user", {"text": "Primeira pergunta"}),
                ("assistant", {"text": "Resposta **boa**"}),
                ("user", {"text": "estragada"}),
                ("assistant", {"text": "Última resposta"}),
            ],
        )
        database = os.path.join(
            frame_e2e.RIG.env["XDG_DATA_HOME"], "app.nivora.desktop", "nivora.db"
        )
        with closing(sqlite3.connect(database)) as connection, connection:
            connection.execute("UPDATE messages SET body = ? WHERE id = ?", ("{não é json", ids[2]))
        with App() as s:
            open_from_drawer(s, title, shown=3)
            self.assertEqual(
                texts(s, ".conversation .msg"),
                ["Primeira pergunta", "Resposta boa\n", "Última resposta\n"],
            )
            os.makedirs(downloads(), exist_ok=True)
            real_click(s, ".session-bar button[title='Exportar a sessão']")
            real_click(s, ".export-menu .menu-item b", "Markdown")
            note = wait_until(
                lambda: page(
                    s,
                    "const n = document.querySelector('.export-note');"
                    "return n && n.textContent;",
                ),
                what="the export's note",
            )
            self.assertEqual(note, f"Salvo em Downloads/{title}.md")
            with open(os.path.join(downloads(), f"{title}.md"), encoding="utf-8") as written:
                exported = written.read()
            self.assertIn("**Você:**\n\nPrimeira pergunta", exported)
            self.assertIn("**Tutor:**\n\nÚltima resposta", exported)
            self.assertNotIn("estragada", exported)


# The drawn run's ids, and the offset from the view's top of the message at that top, once the
# scroll position has held for three frames. Argument: the id of the message to measure, or
# null for the one at the view's top.
SETTLED_VIEW = """
const [anchor] = arguments;
const done = arguments[arguments.length - 1];
const c = document.querySelector('.conversation');
if (!c) return done(null);
let last = null, held = 0;
const check = () => {
  held = c.scrollTop === last ? held + 1 : 0;
  last = c.scrollTop;
  if (held < 3) return requestAnimationFrame(check);
  const rows = [...c.querySelectorAll('.thread > [data-msg]')];
  const view = c.getBoundingClientRect();
  const at = anchor === null
    ? rows.find((r) => r.getBoundingClientRect().bottom > view.top + 1)
    : rows.find((r) => r.dataset.msg === anchor);
  done({ drawn: rows.map((r) => r.dataset.msg), anchor: at ? at.dataset.msg : null,
         offset: at ? at.getBoundingClientRect().top - view.top : null, top: c.scrollTop,
         end: c.scrollHeight - c.scrollTop - c.clientHeight });
};
requestAnimationFrame(check);
"""


class Test4LongConversation(unittest.TestCase):
    # Scrolled up, every earlier message used to stay drawn. Runs drawn above the view or let go
    # from it move what the reader sees, as this webview has no scroll anchoring.
    def test_a_bounded_run_follows_the_wheel_to_the_first_message_and_back_in_place(self):
        sign_in()
        title = "Conversa muito longa"
        (created,) = headless(
            ("session_create", {"title": title, "goal": "frações", "mode": "teach", "docId": None})
        )
        session_id = ok(created)["id"]
        count = 240
        # One run: the host serves its lines side by side, so the order is read back.
        headless(
            *[
                (
                    "message_add",
                    {
                        "sessionId": session_id,
                        "role": "assistant" if n % 2 else "user",
                        "body": {"text": f"Mensagem {n}. " + "Frações equivalentes. " * (n % 7)},
                    },
                )
                for n in range(count)
            ]
        )
        # The tutor's word comes last, in a run of its own, so opening it starts no turn.
        last = {"sessionId": session_id, "role": "assistant", "body": {"text": "Até a próxima."}}
        ok(headless(("message_add", last))[0])
        (detail,) = headless(("session_get", {"id": session_id}))
        ids = [m["id"] for m in ok(detail)["messages"]]
        with App() as s:
            wait_until(
                lambda: page(s, "return !!document.querySelector('.app .home-screen h1');"),
                what="the home screen",
            )
            real_click(s, ".drawer-list .drawer-title", title)
            wait_until(
                lambda: s.execute_async(SETTLED_VIEW, ids[-1])["end"] == 0,
                what="the conversation open at its end",
                retry=(TypeError,),
            )
            point = screen_point(s, ".conversation")
            most = 0

            def step(clicks, down):
                nonlocal most
                before = s.execute_async(SETTLED_VIEW, None)
                frame_e2e.RIG.wheel(point, clicks, down=down)
                after = s.execute_async(SETTLED_VIEW, before["anchor"])
                drawn = after["drawn"]
                first = ids.index(drawn[0])
                self.assertEqual(drawn, ids[first : first + len(drawn)], "in order, no hole")
                most = max(most, len(drawn))
                self.assertIsNotNone(after["anchor"], "the message in view stays drawn")
                return after, after["offset"] - before["offset"]

            # A wheel's move may end early where a run is first drawn (the page moves the
            # scroll position), but never goes further than the wheel or the other way: a run
            # drawn or let go without the view held in place would move it by that run's height.
            after, move = step(6, down=False)
            self.assertGreater(move, 0)
            while after["top"] > 0:
                after, moved = step(6, down=False)
                self.assertTrue(0 <= moved <= move + 2, f"the view jumped by {moved} px")
            self.assertEqual(after["drawn"][0], ids[0])
            while after["end"] > 1 or after["drawn"][-1] != ids[-1]:
                after, moved = step(6, down=True)
                self.assertTrue(-move - 2 <= moved <= 0, f"the view jumped by {moved} px")
            self.assertLessEqual(most, count // 2)


# A long stored reply: each kind of block in turn (seven kinds, so the pieces that meet where
# one run of pieces ends and the next begins are of every kind), ending in a known sentence.
LONG_END = "Fim da explicação longa."
LONG_KINDS = (
    "O passo {n} usa $x^{n}$ e $\\sqrt{{{n}}}$ logo aqui.",
    "## Seção {n}",
    "- item {n}\n- outro item com $a_{n}$",
    "$$\\frac{{{n}}}{{x+{n}}}$$",
    "```\ncódigo {n}\n```",
    "> citação {n} com **negrito**",
    "### Parte {n}",
)
LONG_REPLY = (
    "\n\n".join(LONG_KINDS[n % len(LONG_KINDS)].format(n=n) for n in range(1400))
    + f"\n\n{LONG_END}\n"
)
# The same with paragraphs of a few lines, which take fewer in a wider column.
PROSE_TAIL = (
    " Cada passo retoma o anterior com outras palavras, sem pressa, até o fim da linha." * 3
)
PROSE_REPLY = (
    "\n\n".join(
        LONG_KINDS[n % len(LONG_KINDS)].format(n=n)
        + (PROSE_TAIL if n % len(LONG_KINDS) == 0 else "")
        for n in range(1400)
    )
    + f"\n\n{LONG_END}\n"
)
# What of each block reads the same as text, a display formula aside.
LONG_READS = (
    r"O passo {n} usa",
    r"Seção {n}\b",
    r"item {n}\b",
    None,
    r"código {n}\b",
    r"citação {n} com",
    r"Parte {n}\b",
)
LONG_REPLY_BLOCKS = [
    LONG_READS[n % len(LONG_READS)] and LONG_READS[n % len(LONG_READS)].format(n=n)
    for n in range(1400)
]

# The last reply's view, and whether its last words are drawn.
LONG_VIEW = (
    "const md = [...document.querySelectorAll('.conversation .msg.assistant .md')].pop();"
    f"const finished = !!md?.lastElementChild?.textContent.includes({json.dumps(LONG_END)});"
)

# Once the scroll position has held for three frames: the block at the view's top and its
# offset, every frame until the reply is drawn and ten frames more. Answers whether the reply
# was still drawing at the start, and every offset seen.
HELD_WHILE_DRAWING = (
    """
const done = arguments[arguments.length - 1];
const c = document.querySelector('.conversation');
let last = null, held = 0, anchor = null, drawing = null, after = 0;
const offsets = [];
const frame = () => {
"""
    + LONG_VIEW
    + """
  if (anchor === null) {
    held = c.scrollTop === last ? held + 1 : 0;
    last = c.scrollTop;
    if (held < 3) return requestAnimationFrame(frame);
    const top = c.getBoundingClientRect().top;
    anchor = [...md.querySelectorAll('md-run > *')].find(
      (el) => el.getBoundingClientRect().bottom > top + 1);
    drawing = !finished;
  }
  offsets.push(anchor.getBoundingClientRect().top - c.getBoundingClientRect().top);
  if (finished) after++;
  if (after > 10) return done({ drawing, offsets, text: anchor.textContent });
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""
)

# Each run of the reply brought into view in turn (a run far out of sight is emptied, and drawn
# again as it comes near: its blocks are read once it is drawn), the top of every block in it
# from the reply's top; then the same blocks copied flat into one view of the same width beside
# it (how a reply was drawn before runs), with the first and last block's outer margins dropped
# as the sheet did, and their tops.
LOOK = (
    """
const done = arguments[arguments.length - 1];
"""
    + LONG_VIEW
    + """
const runs = [...md.children];
const round = (v) => Math.round(v * 10) / 10;
const tops = [];
const copies = [];
let i = 0;
const finish = () => {
  const flat = document.createElement('div');
  flat.className = 'md';
  flat.style.width = `${md.getBoundingClientRect().width}px`;
  for (const nodes of copies) flat.append(...nodes);
  flat.firstElementChild.style.marginTop = '0';
  flat.lastElementChild.style.marginBottom = '0';
  md.after(flat);
  const top = flat.getBoundingClientRect().top;
  const flatTops = [...flat.children].map((el) => round(el.getBoundingClientRect().top - top));
  const heights = [round(md.getBoundingClientRect().height),
                   round(flat.getBoundingClientRect().height)];
  flat.remove();
  done({ runs: runs.length, kept: md.querySelectorAll('md-run[data-kept]').length,
         tops, flatTops, heights });
};
const next = () => {
  if (i === runs.length) return finish();
  runs[i].scrollIntoView({ block: 'start' });
  const read = () => {
    // Placed again while it draws: a run drawn again at another height grows the thread, and
    // the screen, which no reader's scroll took off the end, puts its end in view.
    if (runs[i].matches('[data-empty], [data-drawing]')) {
      runs[i].scrollIntoView({ block: 'start' });
      return requestAnimationFrame(read);
    }
    const top = md.getBoundingClientRect().top;
    for (const el of runs[i].children) tops.push(round(el.getBoundingClientRect().top - top));
    copies.push([...runs[i].childNodes].map((node) => node.cloneNode(true)));
    i++;
    next();
  };
  requestAnimationFrame(() => requestAnimationFrame(read));
};
next();
"""
)


# Once the scroll position has held for three frames and the second run is drawn: the scroll
# position, the first block of the third run at the view's top or below it (its text, and its
# offset from the view's top), the second run's markup and height, and how many runs are
# emptied. After 45 s (within the script's time limit), what each run holds instead.
PLACE = (
    """
const done = arguments[arguments.length - 1];
const c = document.querySelector('.conversation');
const start = performance.now();
let last = null, held = 0;
const frame = () => {
"""
    + LONG_VIEW
    + """
  const runs = md.querySelectorAll(':scope > md-run');
  held = c.scrollTop === last ? held + 1 : 0;
  last = c.scrollTop;
  if (performance.now() - start > 45000)
    return done({ late: [...runs].map((run) => [run.getAttributeNames(), run.childElementCount]),
                  top: c.scrollTop, held });
  if (held < 3 || runs[1].matches('[data-empty], [data-drawing]'))
    return requestAnimationFrame(frame);
  const top = c.getBoundingClientRect().top;
  const anchor = [...runs[2].children].find((el) => el.getBoundingClientRect().top >= top);
  done({
    top: c.scrollTop,
    text: anchor.textContent,
    offset: anchor.getBoundingClientRect().top - top,
    html: runs[1].innerHTML,
    height: runs[1].getBoundingClientRect().height,
    emptied: md.querySelectorAll('md-run[data-empty]').length,
  });
};
requestAnimationFrame(frame);
"""
)


# Brings a run of the reply (by index) to the view's top; answers whether it is still there
# ten frames later.
AT_RUN = (
    """
const done = arguments[arguments.length - 1];
"""
    + LONG_VIEW
    + """
const c = document.querySelector('.conversation');
const run = md.querySelectorAll(':scope > md-run')[arguments[0]];
run.scrollIntoView();
let frames = 0;
const frame = () => {
  if (++frames < 10) return requestAnimationFrame(frame);
  done(Math.abs(run.getBoundingClientRect().top - c.getBoundingClientRect().top) < 2);
};
requestAnimationFrame(frame);
"""
)

SECOND_RUN = LONG_VIEW + "const run = md.querySelectorAll(':scope > md-run')[1];"

# Every frame from now, until the view's top first lies inside the second run while it still
# holds the box it kept (it is being drawn again), or 45 s have passed: then, in
# `window.__arrival`, the text of the run's blocks at the view's top (its first 40 px), "" where
# none lies there, or `late` if the run was drawn whole before the view reached it.
WATCH_ARRIVAL = (
    SECOND_RUN
    + """
const c = document.querySelector('.conversation');
const start = performance.now();
window.__arrival = null;
const frame = () => {
  const top = c.getBoundingClientRect().top;
  const box = run.getBoundingClientRect();
  const kept = run.matches('[data-drawing][style]');
  // The blocks about the view's top; the last block's margin may hold it at first.
  const text = () => [...run.children]
    .filter((el) => el.getBoundingClientRect().bottom > top - 40 &&
                    el.getBoundingClientRect().top < top + 40)
    .map((el) => el.textContent).join(' ');
  // Drawn whole before the reader came to it: a fast machine draws it within a second.
  if (box.bottom > top && !kept && !run.hasAttribute('data-empty'))
    return (window.__arrival = { text: text(), whole: true });
  if (box.top < top && box.bottom > top && kept)
    return (window.__arrival = { text: text(), into: box.bottom - top,
                                 drawn: run.childElementCount });
  if (performance.now() - start < 45000) requestAnimationFrame(frame);
  else window.__arrival = { late: true };
};
requestAnimationFrame(frame);
"""
)
DRAWER_OPEN = "return document.querySelector('.drawer').classList.contains('open');"
MINIMUM_SIZE = (1000, 600)
DEFAULT_SIZE = (1320, 860)
WIDE_SIZE = (1600, 1000)

# Once the scroll position has held for three frames: the offset from the view's top of the
# block given (as [run, child], the one answered as the first below the view's top the call
# before: the page keeps its element, as a run drawn from its end puts blocks in before it),
# the first block below the view's top and its offset, and whether the second run is drawn
# whole.
SETTLED_BLOCK = (
    """
const [given] = arguments;
const done = arguments[arguments.length - 1];
const c = document.querySelector('.conversation');
let last = null, held = 0;
const check = () => {
  held = c.scrollTop === last ? held + 1 : 0;
  last = c.scrollTop;
  if (held < 3) return requestAnimationFrame(check);
"""
    + LONG_VIEW
    + """
  const runs = [...md.querySelectorAll(':scope > md-run')];
  const top = c.getBoundingClientRect().top;
  const offset = (el) => el.getBoundingClientRect().top - top;
  const before = window.__settledBlock;
  let next = null;
  for (const [run, box] of runs.entries()) {
    const child = [...box.children].findIndex((el) => el.getBoundingClientRect().bottom > top + 1);
    if (child >= 0) {
      next = [run, child];
      window.__settledBlock = box.children[child];
      break;
    }
  }
  done({ offset: given ? offset(before) : null, next, nextOffset: offset(window.__settledBlock),
         second: !runs[1].matches('[data-empty], [data-drawing]') });
};
requestAnimationFrame(check);
"""
)

# The screen point just inside the start of a paragraph's text: the first one of a run (by
# index), or with null the first one whole in view.
TEXT_START = (
    LONG_VIEW
    + """
const [index] = arguments;
const c = document.querySelector('.conversation').getBoundingClientRect();
const blocks = index === null ? [...md.querySelectorAll('md-run > p')]
  : [...md.querySelectorAll(':scope > md-run')[index].querySelectorAll(':scope > p')];
const p = blocks.find((el) => el.getBoundingClientRect().top >= c.top &&
                              el.getBoundingClientRect().bottom <= c.bottom);
if (!p) return null;
const range = document.createRange();
range.setStart(p.firstChild, 0);
range.setEnd(p.firstChild, 1);
const r = range.getBoundingClientRect();
return [r.left + 1, r.top + r.height / 2];
"""
)

# The selection's ends as numbers of the reply's blocks (the n each one's text holds), and
# which runs are emptied.
SELECTED = (
    LONG_VIEW
    + """
const selection = document.getSelection();
if (selection.isCollapsed) return null;
const range = selection.getRangeAt(0);
const number = (node) => {
  const block = (node.nodeType === 1 ? node : node.parentElement).closest('md-run > *');
  return +block.textContent.match(/(?:passo|Seção|item|código|citação|Parte) (\\d+)/)[1];
};
const runs = [...md.querySelectorAll(':scope > md-run')];
return { from: number(range.startContainer), to: number(range.endContainer),
         emptied: runs.flatMap((run, i) => run.hasAttribute('data-empty') ? [i] : []) };
"""
)


# The reply's text as the page would print it ("" when print hides it).
PRINTED = LONG_VIEW + "return getComputedStyle(md).display !== 'none' ? md.innerText : '';"


def text_start(session, index):
    """Where the first paragraph whole in the view starts on the screen, once one is: a run
    the view came to may still be drawing there."""
    rect = session.window_rect()
    x, y = wait_until(
        lambda: page(session, TEXT_START, index), what="a paragraph whole in the view"
    )
    return rect["x"] + x, rect["y"] + y


def missing_blocks(text, first, end):
    """The numbers of the reply's blocks from `first` up to `end` that `text` lacks, or holds
    out of order (its formulas aside, which read differently as text)."""
    missing, at = [], 0
    for n in range(first, end):
        if LONG_REPLY_BLOCKS[n] is None:
            continue
        found = re.compile(LONG_REPLY_BLOCKS[n]).search(text, at)
        if found:
            at = found.end()
        else:
            missing.append(n)
    return missing


class Test5LongStoredReply(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sign_in()
        cls.title = "Explicação muito longa"
        cls.prose_title = "Explicação longa em prosa"
        for title, reply in ((cls.title, LONG_REPLY), (cls.prose_title, PROSE_REPLY)):
            plant_messages(
                title, [("user", {"text": "Explique tudo"}), ("assistant", {"text": reply})]
            )

    # Drawn in slices into runs that keep their size; a block first laid out above the view
    # would push what the reader looks at down, as this webview has no scroll anchoring.
    def test_1_opened_fresh_what_the_reader_looks_at_stays_put_while_it_draws(self):
        with App() as s:
            open_from_drawer(s, self.title, shown=2)
            wait_until(
                lambda: page(s, LONG_VIEW + "return md.querySelectorAll('md-run').length >= 3;"),
                what="the reply's first runs",
            )
            frame_e2e.RIG.wheel(screen_point(s, ".conversation"), 3, down=False)
            seen = s.execute_async(HELD_WHILE_DRAWING)
            self.assertTrue(seen["drawing"], "the reader scrolled while the reply drew")
            offsets = seen["offsets"]
            self.assertLessEqual(max(offsets) - min(offsets), 1, f"{seen['text']}: {offsets}")

    # Runs hold their blocks' margins, where a flat reply's margins collapsed between blocks.
    def test_2_blocks_lie_where_a_flat_reply_puts_them(self):
        with App() as s:
            open_from_drawer(s, self.title, shown=2)
            wait_until(lambda: page(s, LONG_VIEW + "return finished;"), what="the whole reply")
            look = s.execute_async(LOOK)
            self.assertGreater(look["runs"], 3)
            self.assertGreater(look["kept"], 0)
            self.assertEqual(len(look["tops"]), len(look["flatTops"]))
            moved = [
                (n, ours, flat)
                for n, (ours, flat) in enumerate(zip(look["tops"], look["flatTops"]))
                if abs(ours - flat) > 0.5
            ]
            self.assertEqual(moved[:5], [])
            self.assertAlmostEqual(look["heights"][0], look["heights"][1], delta=0.5)

    # A run far out of sight is emptied to its height and drawn again as the reader comes back;
    # the reader reads on where they were, and the run shows what it showed.
    def test_3_scrolled_far_and_back_the_text_and_the_place_hold(self):
        with App() as s:
            self.far_and_back(s)

    # The narrowest column: runs are at their tallest, and the view is a third of the default's.
    def test_4_at_the_minimum_size_far_and_back_the_text_and_the_place_hold(self):
        with App() as s:
            with window_size(s, MINIMUM_SIZE):
                self.far_and_back(s)
                self.assertTrue(page(s, DRAWER_OPEN))

    # A run emptied in a narrow column and drawn again in a wide one is shorter than the box it
    # kept. The reader, come up into that box's empty end while the run was drawn, saw the text
    # below jump up by the difference once it was done.
    def test_5_emptied_narrow_and_drawn_again_wide_the_view_holds(self):
        with App() as s:
            with window_size(s, MINIMUM_SIZE):
                self.open_at_third_run(s, self.prose_title)
                point = screen_point(s, ".conversation")
                self.wheel_until_second_run_emptied(s, point)
                # Far enough that the taller window's nearer margin does not reach it at once.
                frame_e2e.RIG.wheel(point, 100)
                kept = page(s, SECOND_RUN + "return run.getBoundingClientRect().height;")
                with window_size(s, WIDE_SIZE):
                    point = screen_point(s, ".conversation")
                    after = s.execute_async(SETTLED_BLOCK, None)
                    self.assertFalse(after["second"], "drawn again by the resize alone")
                    steps, move = 0, None
                    while not after["second"] or steps < 2:
                        self.assertLess(steps, 200, "the run above was never drawn again")
                        # The block at the view's top, read in the same frame as the step
                        # before it ended.
                        anchor, offset = after["next"], after["nextOffset"]
                        frame_e2e.RIG.wheel(point, 6, down=False)
                        after = s.execute_async(SETTLED_BLOCK, anchor)
                        moved = after["offset"] - offset
                        # The page moving the scroll position ends a wheel's smooth scroll
                        # early, but the view never goes further or back: without the run's
                        # change of height taken up, it jumps by that.
                        move = moved if move is None else move
                        self.assertTrue(0 <= moved <= move + 2, f"the view jumped by {moved} px")
                        steps += 1 if after["second"] else 0
                    self.assertGreater(move, 0)
                    drawn = page(s, SECOND_RUN + "return run.getBoundingClientRect().height;")
                    self.assertGreater(kept - drawn, 100, "drawn wider, the run is shorter")

    # A copy read the drawn elements: a selection from the first run to a later one, over a
    # run emptied while the reader scrolled, copied the ends alone.
    def test_6_a_selection_over_emptied_runs_copies_all_it_spans(self):
        with App() as s:
            open_from_drawer(s, self.title, shown=2)
            wait_until(lambda: page(s, LONG_VIEW + "return finished;"), what="the whole reply")
            wait_until(lambda: s.execute_async(AT_RUN, 0), what="the first run at the view's top")
            frame_e2e.RIG.pointer([("move", *text_start(s, 0)), ("press",), ("release",)])
            wait_until(
                lambda: page(s, "return document.getSelection().rangeCount > 0;"),
                what="the caret placed by the click",
            )
            # Past the second run, which lets go again behind the reader.
            self.wheel_until_second_run_emptied(
                s,
                screen_point(s, ".conversation"),
                "&& run.getBoundingClientRect().bottom"
                " < document.querySelector('.conversation').getBoundingClientRect().top",
            )
            # Aimed once the wheel's smooth scroll has come to rest.
            s.execute_async(SETTLED_BLOCK, None)
            frame_e2e.RIG.shift_click(text_start(s, None))
            spanned = wait_until(lambda: page(s, SELECTED), what="the selection extended")
            self.assertEqual(spanned["from"], 0)
            self.assertGreater(spanned["to"], 2 * len(LONG_KINDS))
            self.assertIn(1, spanned["emptied"], "the run in between is emptied")
            frame_e2e.focus_page(s)
            frame_e2e.RIG.keys("Control_L", "c")
            copied = wait_until(frame_e2e.RIG.clipboard, what="the copied text")
            # Both ends are cut inside their paragraphs: every block in between whole, in order.
            self.assertEqual(missing_blocks(copied, 1, spanned["to"]), [])

    # The export menu's print. This webview prints nothing for a page a driver controls and
    # fires no print events, so the page's print call stands in for the system's dialog: it
    # reads what would be printed, under the page's print rules, as the print runs.
    def test_7_printed_from_the_menu_the_whole_reply_is_on_the_page(self):
        with App() as s:
            open_from_drawer(s, self.title, shown=2)
            wait_until(lambda: page(s, LONG_VIEW + "return finished;"), what="the whole reply")
            emptied = LONG_VIEW + "return md.querySelectorAll('[data-empty]').length;"
            wait_until(lambda: page(s, emptied) > 1, what="the runs far above the end emptied")
            page(
                s,
                "window.print = () => { window.__printed = [(function () {"
                + rig.UNDER_PRINT.replace("BODY", PRINTED)
                + "})()]; };",
            )
            real_click(s, ".session-bar button[title='Exportar a sessão']")
            real_click(s, ".export-menu .menu-item b", "Imprimir ou PDF")
            (printed,) = wait_until(
                lambda: page(s, "return window.__printed;"), what="the page printed"
            )
            self.assertEqual(missing_blocks(printed, 0, len(LONG_REPLY_BLOCKS)), [])
            self.assertIn(LONG_END, printed)
            # Printed, the far runs go again: a 2 MB reply drawn whole takes a gigabyte.
            self.assertGreater(page(s, emptied), 1)

    # Drawn again from its top, a run the reader wheeled up into showed the empty end of the
    # box it kept, where the reader arrived, until the whole run was drawn.
    def test_8_wheeled_up_fast_into_a_run_drawn_again_its_end_is_there(self):
        with App() as s:
            self.open_at_third_run(s)
            point = screen_point(s, ".conversation")
            clicks = self.wheel_until_second_run_emptied(s, point)
            page(s, WATCH_ARRIVAL)
            # Back past the second run's end, fast: it comes near and is drawn as the view
            # goes. On a fast machine it may be drawn whole before the reader comes to it; a
            # faster wheel outruns the drawing on a slow one. Either way the reader meets text.
            frame_e2e.RIG.wheel(point, clicks + 20, down=False)
            arrival = wait_until(
                lambda: page(s, "return window.__arrival;"), what="the view at the second run"
            )
            self.assertNotIn("late", arrival, "the view never came to the run")
            self.assertNotEqual(arrival["text"].strip(), "", arrival)

    def open_at_third_run(self, s, title=None):
        open_from_drawer(s, title or self.title, shown=2)
        wait_until(lambda: page(s, LONG_VIEW + "return finished;"), what="the whole reply")
        # The screen may still put its end in view as the reply settles: placed again
        # until the third run's top stays at the view's top for ten frames.
        wait_until(lambda: s.execute_async(AT_RUN, 2), what="the third run at the view's top")

    def wheel_until_second_run_emptied(self, s, point, and_also=""):
        """Real wheel clicks down until the second run lets go (and the page's condition
        `and_also` on it holds); how many."""
        clicks = 0
        while not page(s, SECOND_RUN + f"return run.hasAttribute('data-empty') {and_also};"):
            self.assertLess(clicks, 900, "the run above never let go")
            frame_e2e.RIG.wheel(point, 20)
            clicks += 20
        return clicks

    def far_and_back(self, s):
        self.open_at_third_run(s)
        before = s.execute_async(PLACE)
        self.assertNotIn("late", before)
        point = screen_point(s, ".conversation")
        clicks = self.wheel_until_second_run_emptied(s, point)
        frame_e2e.RIG.wheel(point, clicks, down=False)
        after = s.execute_async(PLACE)
        self.assertNotIn("late", after)
        self.assertEqual(after["text"], before["text"])
        self.assertAlmostEqual(after["offset"], before["offset"], delta=1)
        self.assertAlmostEqual(after["height"], before["height"], delta=0.5)
        self.assertEqual(after["html"], before["html"])


@contextmanager
def window_size(session, size):
    """The window at `size` for a while, then at the default size the next run starts at."""
    session.set_window_rect(width=size[0], height=size[1])
    wait_layout(session, *size)
    try:
        yield
    finally:
        session.set_window_rect(width=DEFAULT_SIZE[0], height=DEFAULT_SIZE[1])
        wait_layout(session, *DEFAULT_SIZE)


def prepare(rig_, arguments):
    frame_e2e.RIG = rig_
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    frame_e2e.STANDIN = rig_.start_standin()
    account_e2e.seed_study_area(rig_, arguments[0])


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
