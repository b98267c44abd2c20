"""End-to-end tests of whole tutor turns on the session screen: the real window, its turn
driver and the real back end's llm_stream talking to the stand-in's hosted service, with
the database read back through the headless host and the request bodies through the
stand-in's log.

    dbus-run-session -- python3 tutor_turn_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end. With
NIVORA_E2E_SHOTS set to a folder, a long reply while it streams and the error box are
left there as screenshots.
"""

import json
import sys
import unittest

import account_e2e
import conversation_e2e
import frame_e2e
from frame_e2e import App, click, focus_page, headless, sign_in
import rig
import session_fit_e2e
from rig import wait_until

# The stream suite's set-up: the rig, the headless host and the stand-in for the whole run.
from tutor_stream_e2e import prepare

NO_ACCOUNT = "Entre na sua conta Nivora em Configurações para o tutor responder."
TUTOR = {"level": "technical", "style": "socratic", "length": "short", "about": "Sou engenheira."}
BOOK_TITLE = "Apostila de Cálculo"
BOOK_PAGES = [f"Página {n}: a derivada mede a taxa de variação ({n})." for n in range(1, 9)]

# What a learner does in the page, besides the real keys and clicks sent through the X server.
HELPERS = """
const byText = (selector, text) =>
  [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text) || null;
const type = (input, value) => {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value").set;
  setter.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
const screen = () => document.querySelector(".session-screen");
const busy = () => !!document.querySelector(".session-screen .send-btn.stop");
const shown = () => [...document.querySelectorAll(".session-screen .thread > .msg")].map((el) => ({
  role: el.classList.contains("user") ? "user" : "assistant",
  id: el.dataset.msg || null,
  text: el.textContent,
}));
"""


def page(session, script, *args):
    return session.execute(HELPERS + script, *args)


def wait_page(session, script, what, *args, timeout_s=rig.DEADLINE_S):
    return wait_until(lambda: page(session, script, *args), what=what, timeout_s=timeout_s)


def one(command, args):
    answer = headless((command, args))[0]
    if "ok" not in answer:
        raise AssertionError(f"{command} failed: {answer}")
    return answer["ok"]


def fence(tag, body):
    return f"```{tag}\n{json.dumps(body, ensure_ascii=False)}\n```"


def stream(text, piece=40, input_tokens=12, output_tokens=9, cache_read=0, cache_write=0, **extra):
    """A scripted reply: its text in deltas of `piece` characters, then the usage."""
    events = [
        {
            "type": "message_start",
            "message": {
                "usage": {
                    "input_tokens": input_tokens,
                    "output_tokens": 1,
                    "cache_read_input_tokens": cache_read,
                    "cache_creation_input_tokens": cache_write,
                }
            },
        },
        {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
    ]
    events += [
        {
            "type": "content_block_delta",
            "index": 0,
            "delta": {"type": "text_delta", "text": text[i : i + piece]},
        }
        for i in range(0, len(text), piece)
    ]
    events += [
        {"type": "content_block_stop", "index": 0},
        {
            "type": "message_delta",
            "delta": {"stop_reason": "end_turn"},
            "usage": {"output_tokens": output_tokens},
        },
        {"type": "message_stop"},
    ]
    return {"events": events, **extra}


def script(*streams):
    for spec in streams:
        frame_e2e.STANDIN.control("hosted/stream", spec)


def model_requests():
    """The bodies of every call of the hosted model so far, oldest first."""
    return [
        json.loads(entry["body"])
        for entry in frame_e2e.STANDIN.control("requests")["requests"]
        if entry["method"] == "POST" and entry["path"] == "/v1/messages"
    ]


def learner_parts(body):
    last = body["messages"][-1]
    assert last["role"] == "user", last
    return last["content"]


def detail(session_id):
    return one("session_get", {"id": session_id})


def open_session_from_goal(session, goal, material=None):
    """Types a goal into the home goal box, picks a material when given, sends it with a real
    Enter, and waits for the session screen."""
    wait_page(
        session,
        rig.clicked("document.querySelector(\".rail-btn[aria-label='Início (Ctrl+N)']\")"),
        "the home button",
    )
    wait_page(session, "return !!document.getElementById('goal-input');", "the goal box")
    if material:
        wait_page(
            session,
            rig.clicked("document.querySelector('.material-anchor .chip-btn')"),
            "the material chip",
        )
        wait_page(
            session,
            """
            const item = [...document.querySelectorAll('.material-menu .menu-item')]
              .find((el) => el.querySelector('.menu-title')?.textContent === arguments[0]);
            return item ? (item.click(), true) : false;
        """,
            "the material in the menu",
            material,
        )
    page(
        session,
        "const box = document.getElementById('goal-input'); type(box, arguments[0]); box.focus();"
        " return 1;",
        goal,
    )
    focus_page(session)
    wait_page(
        session,
        "return document.activeElement === document.getElementById('goal-input');",
        "the goal box's focus",
    )
    frame_e2e.RIG.keys("Return")
    wait_page(session, "return !!screen() && shown().length > 0;", "the session screen")


def sign_in_with_tutor(tutor):
    """Signs the account in and saves these tutor preferences; the settings as stored."""
    sign_in()
    settings = one("settings_get", {})
    for provider in settings["providers"]:
        provider.pop("has_key", None)
    settings["tutor"] = tutor
    one("settings_save", {"settings": settings})
    return one("settings_get", {})


def session_of_screen(session):
    """The id of the session the screen shows: its first message's session."""
    first = wait_page(session, "return shown()[0]?.id ?? null;", "a message with its id")
    for listed in one("sessions_list", {}):
        messages = detail(listed["id"])["messages"]
        if any(m["id"] == first for m in messages):
            return listed["id"]
    raise AssertionError(f"no session holds message {first}")


def wait_idle(session, assistant_count, what):
    """Waits until the screen shows this many tutor messages and no turn runs."""
    wait_page(
        session,
        "return !busy() && shown().filter((m) => m.role === 'assistant').length === arguments[0];",
        what,
        assistant_count,
    )


def shot(session, name):
    account_e2e.shot(session, name)


FIRST_PLAN = {
    "goal": "Derivadas",
    "nodes": [
        {"id": "limite", "label": "Limite", "status": "done", "deps": []},
        {"id": "derivada", "label": "Derivada", "status": "current", "deps": ["limite"]},
        {"id": "cadeia", "label": "Regra da cadeia", "status": "todo", "deps": ["derivada"]},
    ],
}
FIRST_LEARNED = {
    "nodes": [
        {
            "id": "Limite de uma função",
            "label": "Limite",
            "statement": "f(x) se aproxima de L quando x tende a a.",
            "premises": ["Função Real"],
        },
        {"id": "Função Real", "label": "Função", "statement": "Associa a cada x um único y."},
    ]
}
FIRST_QUESTION = {
    "kind": "choice",
    "prompt": "Qual é a derivada de x²?",
    "options": ["x", "2x", "x²"],
    "answer": 1,
}
FIRST_REPLY = "\n\n".join(
    [
        "Ótimo objetivo! Vamos montar um plano e começar pelo que você já sabe.",
        fence("zw-plan", FIRST_PLAN),
        fence("zw-learned", FIRST_LEARNED),
        fence("zw-phase", {"phase": "teach"}),
        fence("zw-question", FIRST_QUESTION),
    ]
)
# Usage of the first reply, priced with the default table: claude-haiku-5-5 at 1 and 5 dollars
# per million; cache reads at a tenth of the input price, cache writes at 1.25 times.
FIRST_USAGE = {"input_tokens": 1000, "cache_read": 10000, "cache_write": 2000, "output_tokens": 500}
FIRST_COST = ((1000 + 0.1 * 10000 + 1.25 * 2000) * 1 + 500 * 5) / 1e6


def last_chips(session, count):
    """The chip texts of the last `count` tutor messages on the screen."""
    return page(
        session,
        "return [...document.querySelectorAll('.session-screen .thread > .msg.assistant')]"
        ".slice(-arguments[0]).map((m) => [...m.querySelectorAll('.chip')]"
        ".map((c) => c.textContent));",
        count,
    )


class Test1Turns(unittest.TestCase):
    """One learner in one window: each case leaves the app where the next one begins."""

    @classmethod
    def setUpClass(cls):
        cls.settings = sign_in_with_tutor({"area": "Matemática", **TUTOR})
        cls.book = one(
            "doc_create",
            {
                "input": {
                    "title": BOOK_TITLE,
                    "file_name": "calculo.pdf",
                    "pages": BOOK_PAGES,
                    "outline": [],
                }
            },
        )
        cls.app = App()
        cls.session = cls.app.__enter__()
        wait_page(cls.session, "return !!document.getElementById('goal-input');", "home")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_1_a_goal_opens_a_session_whose_first_turn_runs_at_once(self):
        session = self.session
        goal = "derivadas de funções"
        script(stream(FIRST_REPLY, **FIRST_USAGE))
        open_session_from_goal(session, goal)
        wait_idle(session, 1, "the first reply")
        Test1Turns.first = session_of_screen(session)

        sessions = one("sessions_list", {})
        self.assertEqual(len(sessions), 1)
        messages = detail(self.first)["messages"]
        self.assertEqual(messages[0]["role"], "user")
        self.assertEqual(messages[0]["body"], {"text": "Quero entender: " + goal})
        self.assertEqual([m["role"] for m in messages], ["user", "assistant"])
        self.assertEqual(messages[1]["body"], {"text": FIRST_REPLY})
        shown = page(session, "return shown();")
        self.assertIn("Quero entender: " + goal, shown[0]["text"])

        requests = model_requests()
        self.assertEqual(len(requests), 1)
        body = requests[0]
        self.assertEqual(body["model"], self.settings["teacher"]["model"])
        self.assertEqual(body["max_tokens"], 8192)
        self.assertNotIn("system", body)
        self.assertEqual(
            body["nivora_prompt"],
            {
                "id": "tutor",
                "mode": "teach",
                "source": False,
                "tutor": {
                    "level": "technical",
                    "style": "socratic",
                    "length": "short",
                    "language": "auto",
                    "about": "Sou engenheira.",
                },
            },
        )
        parts = learner_parts(body)
        self.assertEqual(
            parts[-2],
            {
                "type": "text",
                "text": "Quero entender: " + goal,
                "cache_control": {"type": "ephemeral"},
            },
        )
        self.assertEqual(parts[-1]["type"], "text")
        self.assertNotIn("cache_control", parts[-1])
        self.assertTrue(parts[-1]["text"].startswith("[app context]"))
        self.assertIn("LEARNER GOAL\n" + goal, parts[-1]["text"])

    def test_2_the_reply_lands_in_the_database_and_on_the_screen(self):
        session = self.session
        stored = detail(self.first)["session"]
        self.assertEqual(stored["phase"], "teach")
        self.assertEqual(stored["plan"], FIRST_PLAN)

        graph = one("graph_get", {})
        nodes = {node["id"]: node for node in graph["nodes"]}
        self.assertEqual(sorted(nodes), ["funcao-real", "limite-de-uma-funcao"])
        self.assertEqual(nodes["limite-de-uma-funcao"]["label"], "Limite")
        self.assertEqual(
            nodes["limite-de-uma-funcao"]["statement"], "f(x) se aproxima de L quando x tende a a."
        )
        self.assertEqual(
            [(e["src"], e["dst"]) for e in graph["edges"]],
            [("funcao-real", "limite-de-uma-funcao")],
        )

        self.assertEqual(
            page(session, "return document.querySelectorAll('.question.pending').length;"), 1
        )
        steps = page(
            session,
            "return [...document.querySelectorAll('.map-panel .plan-step title')]"
            ".map((t) => t.textContent);",
        )
        self.assertEqual(len(steps), 3)
        self.assertTrue(any(step.startswith("Derivada (") for step in steps), steps)
        self.assertEqual(
            page(session, "return document.querySelector('.phase-pill').textContent;"), "Ensinando"
        )

    def test_3_usage_of_the_turn_is_priced(self):
        usage = one("usage_summary", {"sessionId": self.first})
        self.assertEqual(usage["session_tokens"], 1000 + 10000 + 2000 + 500)
        self.assertAlmostEqual(usage["session_cost"], FIRST_COST, places=12)

    def test_4_a_picked_option_is_graded_and_sent(self):
        session = self.session
        before = len(model_requests())
        script(stream("Quase! A derivada de x² é 2x, pela regra da potência."))
        click(session, ".question.pending .q-option:nth-child(1)")
        wait_page(
            session,
            "return document.querySelector('.question.pending .q-option:nth-child(1)')"
            ".classList.contains('selected');",
            "the picked option",
        )
        click(session, ".answer-field")
        wait_page(
            session,
            "return document.activeElement === document.querySelector('.answer-field');",
            "the answer field's focus",
        )
        frame_e2e.RIG.keys("Return")
        wait_idle(session, 2, "the reply to the pick")

        messages = detail(self.first)["messages"]
        self.assertEqual([m["role"] for m in messages], ["user", "assistant", "user", "assistant"])
        self.assertEqual(
            messages[2]["body"],
            {
                "text": "",
                "choice": {"index": 0, "correct": False, "correctIndex": 1, "survey": False},
                "confidence": 50,
            },
        )
        requests = model_requests()
        self.assertEqual(len(requests), before + 1)
        texts = [part["text"] for part in learner_parts(requests[-1]) if part["type"] == "text"]
        self.assertEqual(
            texts[-2],
            "[answer] option 1\n[auto-graded] incorrect (correct is option 2)\n[confidence] 50/100",
        )

    def test_5_a_page_request_is_answered_by_a_follow_up_with_the_page(self):
        session = self.session
        before = len(model_requests())
        script(
            stream("Vou conferir a apostila.\n\n" + fence("zw-read", {"pages": [3]})),
            stream("Na página 3 a apostila diz que a derivada mede a taxa de variação."),
        )
        open_session_from_goal(session, "a derivada na apostila", material=BOOK_TITLE)
        wait_idle(session, 2, "the reply after the page read")
        Test1Turns.book_session = session_of_screen(session)
        self.assertEqual(detail(self.book_session)["session"]["doc_id"], self.book["id"])

        requests = model_requests()[before:]
        self.assertEqual(len(requests), 2)
        self.assertTrue(requests[0]["nivora_prompt"]["source"])
        texts = [part["text"] for part in learner_parts(requests[1]) if part["type"] == "text"]
        self.assertIn(
            f'[source] Text of the requested pages of "{BOOK_TITLE}":\n\n[p. 3]\n{BOOK_PAGES[2]}',
            texts,
        )
        messages = detail(self.book_session)["messages"]
        self.assertEqual(
            [(m["role"], bool(m["body"].get("hidden"))) for m in messages],
            [("user", False), ("assistant", False), ("user", True), ("assistant", False)],
        )
        self.assertEqual(messages[2]["body"]["source"], {"pages": [3]})
        # The page read is hidden from the learner.
        self.assertEqual(len(page(session, "return shown();")), 3)

    def test_6_a_model_that_asks_for_pages_for_ever_is_stopped(self):
        session = self.session
        before = len(model_requests())
        # Every reply asks for another page; the program calls the model five times at most.
        script(*[stream(fence("zw-read", {"pages": [page_number]})) for page_number in range(4, 9)])
        page(
            session,
            "const box = document.querySelector('.answer-field');"
            " type(box, 'Leia mais, por favor.'); box.focus(); return 1;",
        )
        focus_page(session)
        frame_e2e.RIG.keys("Return")
        # The follow-up of a turn starts in the same task that ends it: an idle screen with
        # five new replies means no sixth call is coming.
        wait_idle(session, 2 + 5, "the five replies")
        self.assertEqual(len(model_requests()) - before, 5)

        messages = detail(self.book_session)["messages"]
        asked = max(
            i for i, m in enumerate(messages) if m["role"] == "user" and not m["body"].get("hidden")
        )
        reads = [m for m in messages[asked:] if m["body"].get("hidden")]
        self.assertEqual(len(reads), 4)
        self.assertEqual([m["body"]["source"]["pages"] for m in reads], [[4], [5], [6], [7]])
        self.assertTrue(reads[3]["body"]["text"].startswith("[source] Read limit reached"))
        self.assertEqual(messages[-1]["role"], "assistant")
        self.assertFalse(page(session, "return busy();"))
        # The request past the limit text got no read: its reply claims none.
        self.assertEqual(
            last_chips(session, 5),
            [
                [" Leu a página 4"],
                [" Leu a página 5"],
                [" Leu a página 6"],
                [" Leu a página 7"],
                [],
            ],
        )

    def test_6_b_the_same_page_asked_for_ever_ends_on_the_limit_text(self):
        # Asked again and again for a page it had, the model heard "already above" up to the
        # last read and never of the limit; its last request ended the turn unanswered.
        session = self.session
        before = len(model_requests())
        script(*[stream(fence("zw-read", {"pages": [4]})) for _ in range(5)])
        page(
            session,
            "const box = document.querySelector('.answer-field');"
            " type(box, 'Releia a página 4.'); box.focus(); return 1;",
        )
        focus_page(session)
        frame_e2e.RIG.keys("Return")
        wait_idle(session, 2 + 5 + 5, "the five replies")
        self.assertEqual(len(model_requests()) - before, 5)
        messages = detail(self.book_session)["messages"]
        asked = max(
            i for i, m in enumerate(messages) if m["role"] == "user" and not m["body"].get("hidden")
        )
        reads = [m["body"]["text"] for m in messages[asked:] if m["body"].get("hidden")]
        self.assertEqual(len(reads), 4)
        self.assertTrue(reads[0].startswith("[source] Text of the requested pages"))
        self.assertTrue(reads[1].startswith("[source] Pages 4 are already above"))
        self.assertTrue(reads[3].startswith("[source] Read limit reached"))
        self.assertEqual(last_chips(session, 5), [[" Leu a página 4"]] * 4 + [[]])

    def test_7_stop_keeps_the_partial_reply_and_records_no_usage(self):
        session = self.session
        long_reply = " ".join(
            f"Parte {n}: a derivada de uma função num ponto é o limite da razão incremental."
            for n in range(1, 80)
        )
        script(stream(long_reply, piece=30, chunk_bytes=200, delay_ms=250))
        open_session_from_goal(session, "limites laterais")
        wait_page(
            session,
            "const m = document.querySelector('.session-screen .thread > .msg.assistant:last-child');"
            " return busy() && !!m && m.textContent.length > 1200;",
            "part of the reply on the screen",
        )
        shot(session, "turn-streaming")
        stopped = session_of_screen(session)
        click(session, ".send-btn.stop")
        wait_idle(session, 1, "the stopped reply")
        last_stream = wait_until(
            lambda: [
                s
                for s in frame_e2e.STANDIN.control("hosted/streams")["streams"][-1:]
                if s["outcome"] != "running"
            ],
            what="the stand-in to see the stream end",
        )[0]
        self.assertEqual(last_stream["outcome"], "client_closed")

        messages = detail(stopped)["messages"]
        self.assertEqual([m["role"] for m in messages], ["user", "assistant"])
        kept = messages[1]["body"]["text"]
        self.assertTrue(kept and long_reply.startswith(kept) and len(kept) < len(long_reply), kept)
        self.assertEqual(one("usage_summary", {"sessionId": stopped})["session_tokens"], 0)
        # One more round trip through the page: a late event would have reached it by now.
        rig.invoke(session, "account_get")
        last = page(session, "return shown().at(-1);")
        self.assertEqual(last["id"], messages[1]["id"])
        self.assertEqual(detail(stopped)["messages"][1]["body"]["text"], kept)
        self.assertFalse(page(session, "return busy();"))
        Test1Turns.stopped = stopped

    # The stored reply was drawn by a view of its own, the stream's elements moved into it: the
    # webview laid the whole reply out again, 400 ms of one frame for a long one with formulas.
    def test_7_b_the_stored_reply_goes_on_in_the_streamed_elements(self):
        self.hand_over("a regra da potência")

    # The narrowest column, the drawer open beside it, and the lesson map as the screen lays
    # it out there: the row, its text and the composer's controls hold the same way.
    def test_7_c_at_the_minimum_size_the_stored_reply_goes_on_in_the_streamed_elements(self):
        with conversation_e2e.window_size(self.session, conversation_e2e.MINIMUM_SIZE):
            layout = self.hand_over("a regra da potência na janela pequena")
        self.assertTrue(layout["drawer"], layout)

    def controls_usable(self, what):
        """The composer's send, microphone and attach controls are what lies under their own
        centres, whole inside the column; the layout read."""
        layout = page(self.session, session_fit_e2e.CONTROLS)
        every = {"send": True, "mic": True, "attach": True}
        self.assertEqual(layout["hits"], every, f"{what}: {layout}")
        self.assertEqual(layout["whole"], every, f"{what}: {layout}")
        return layout

    def hand_over(self, goal):
        """A long reply with formulas and a question streamed, held before its end, then
        stored: the same row goes on, and reopened the thread is the same. The composer's
        layout read after the turn."""
        session = self.session
        paragraphs = [
            f"Passo {n}: a derivada de $x^{{{n + 1}}}$ é ${n + 1}x^{{{n}}}$, pela regra da potência."
            for n in range(1, 25)
        ]
        question = {"kind": "choice", "prompt": "E a de $x^3$?", "options": ["$3x^2$", "$x^2$"]}
        reply = "\n\n".join(paragraphs + [fence("zw-question", question)])
        spec = stream(reply, piece=40, chunk_bytes=400, delay_ms=10)
        # Held before the reply's end: the whole text is on the screen while the turn still runs.
        spec["hold_before_event"] = len(spec["events"]) - 3
        script(spec)
        open_session_from_goal(session, goal)
        formulas = 2 * len(paragraphs) + 3
        page(session, "window.__streamRow = null; return 1;")
        wait_page(
            session,
            """
            const row = document.querySelector(
              '.session-screen .thread > .msg.assistant:not([data-msg])');
            if (!busy() || !row || !row.querySelector('.question')) return false;
            if (row.querySelectorAll('.katex').length !== arguments[0]) return false;
            const seen = { row, elements: [...row.querySelectorAll('*')], changed: 0 };
            seen.watch = new MutationObserver((records) => {
              for (const r of records) seen.changed += r.addedNodes.length + r.removedNodes.length;
            });
            seen.watch.observe(row, { childList: true, subtree: true });
            window.__streamRow = seen;
            return true;
        """,
            "the whole reply drawn while its turn runs",
            formulas,
        )
        self.controls_usable("while the reply streams")
        self.assertTrue(frame_e2e.STANDIN.control("hosted/go", {})["held"])
        wait_idle(session, 1, "the stored reply")
        own = session_of_screen(session)
        stored = detail(own)["messages"][-1]
        self.assertEqual(stored["body"], {"text": reply})
        # One more round trip: the mutation records of the turn's end have been delivered.
        rig.invoke(session, "account_get")
        kept = page(
            session,
            """
            const seen = window.__streamRow;
            seen.watch.disconnect();
            const row = document.querySelector(`[data-msg="${arguments[0]}"]`);
            return {
              same: row === seen.row,
              kept: seen.elements.every((element) => row.contains(element)),
              count: row.querySelectorAll('*').length - seen.elements.length,
              changed: seen.changed,
              pending: !!row.querySelector('.question.pending'),
            };
        """,
            stored["id"],
        )
        self.assertEqual(
            kept, {"same": True, "kept": True, "count": 0, "changed": 0, "pending": True}
        )
        layout = self.controls_usable("after the turn")

        # The thread as a freshly opened session shows it. A view that streamed keeps letting
        # its paragraphs out of sight go unlaid, which one drawn at once needs not.
        thread = (
            "return document.querySelector('.session-screen .thread')"
            ".innerHTML.replaceAll(' class=\"md md-long\"', ' class=\"md\"');"
        )
        after_turn = page(session, thread)
        title = next(s["title"] for s in one("sessions_list", {}) if s["id"] == own)
        wait_page(
            session,
            rig.clicked("document.querySelector(\".rail-btn[aria-label='Início (Ctrl+N)']\")"),
            "the home button",
        )
        conversation_e2e.open_from_drawer(session, title, shown=2)
        wait_page(
            session,
            "return document.querySelectorAll('.session-screen .thread .katex').length"
            " === arguments[0];",
            "the reopened reply's formulas",
            formulas,
        )
        self.assertEqual(page(session, thread), after_turn)
        return layout

    def test_7_d_a_long_reply_arriving_fast_shows_its_end_first_and_holds_it_in_place(self):
        session = self.session
        end = "Fim da resposta."
        steps = [
            f"Passo {n}: a derivada de $x^{{{n % 9 + 2}}}$ é ${n % 9 + 2}x^{{{n % 9 + 1}}}$, e "
            f"$$\\frac{{d}}{{dx}}\\sqrt{{x+{n}}} = \\frac{{1}}{{2\\sqrt{{x+{n}}}}}$$ vale.\n\n"
            f"- item **{n}**\n- outro"
            for n in range(200)
        ]
        reply = "\n\n".join(steps + [end])
        # About 30 KB, faster than the drawing can keep up with, held before its last 12,000
        # characters; once the view is idle, those arrive at once, many views' heights.
        spec = stream(reply, piece=40, chunk_bytes=65536, delay_ms=20)
        spec["hold_before_event"] = len(spec["events"]) - 3 - 300
        script(spec)
        open_session_from_goal(session, "a regra da cadeia")
        # Each frame: whether the reply's end is shown, how many of its runs within a view's
        # height above the view are empty or being drawn, where its last block lies against
        # the bottom of the view, and how many blocks its last run holds.
        page(
            session,
            """
            const probe = { frames: [] };
            window.__tailProbe = probe;
            const frame = () => {
              const scroller = document.querySelector('.session-screen .conversation');
              // The streamed row, which the stored reply goes on in once the turn ends.
              const thread = document.querySelector('.session-screen .thread');
              const row = thread
                && [...thread.children].filter((c) => c.matches('.msg.assistant')).pop();
              const md = row && [...row.children].filter((c) => c.matches('.md')).pop();
              const runs = md ? [...md.children] : [];
              const last = runs.at(-1)?.lastElementChild;
              if (!scroller || !md) {
                probe.frames.push({ shown: false, near: 0, below: null, blocks: 0 });
                requestAnimationFrame(frame);
                return;
              }
              const view = scroller.getBoundingClientRect();
              const near = runs.filter((r) =>
                (r.hasAttribute('data-empty') || (r.hasAttribute('data-drawing') && r.style.height))
                && r.getBoundingClientRect().bottom > view.top - view.height).length;
              probe.frames.push({
                shown: !!last && last.textContent.includes(arguments[0]),
                near,
                below: last ? last.getBoundingClientRect().bottom - view.bottom : null,
                blocks: runs.at(-1)?.childElementCount ?? 0,
              });
              if (probe.frames.length < 30000) requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
            return 1;
        """,
            end,
        )
        # The first part drawn: for 60 frames nothing near is left to draw and nothing moved.
        idle = """
            const frames = window.__tailProbe.frames.slice(-60);
            const same = (f) => f.below === frames[0].below && f.blocks === frames[0].blocks;
            return frames.length === 60 && frames[0].below !== null
              && frames.every((f) => f.near === 0 && same(f));
        """
        wait_page(session, idle, "the reply's first part drawn", timeout_s=180)
        from_frame = page(session, "return window.__tailProbe.frames.length;")
        self.assertTrue(frame_e2e.STANDIN.control("hosted/go", {})["held"])
        wait_page(
            session,
            """
            const frames = window.__tailProbe.frames.slice(arguments[0]);
            const first = frames.findIndex((f) => f.shown);
            return first >= 0 && frames.length - first > 60
              && frames.slice(-60).every((f) => f.near === 0);
        """,
            "the reply's end shown and the runs near it drawn",
            from_frame,
            timeout_s=180,
        )
        frames = page(session, "return window.__tailProbe.frames.slice(arguments[0]);", from_frame)
        wait_idle(session, 1, "the stored reply")
        first = next(i for i, f in enumerate(frames) if f["shown"])
        # The end came before the pieces just above it, which were still to draw.
        self.assertGreater(frames[first]["near"], 0, frames[first])
        # The thread follows the end a frame or two after it is drawn.
        settled = next(i for i in range(first, len(frames)) if frames[i]["below"] <= 0)
        drawing = [i for i in range(settled, len(frames)) if frames[i]["near"] > 0]
        self.assertTrue(drawing, "the pieces above the end were drawn before it settled")
        # While they were drawn above it, the end the reader follows did not move.
        watched = frames[settled : drawing[-1] + 30]
        self.assertTrue(all(f["shown"] for f in watched), watched)
        places = {round(f["below"]) for f in watched}
        self.assertLessEqual(max(places) - min(places), 1, places)
        self.assertEqual(
            detail(session_of_screen(session))["messages"][-1]["body"], {"text": reply}
        )

    def test_8_stop_before_any_text_stores_interrupted(self):
        session = self.session
        silent = stream("")
        silent["events"] = silent["events"][:2]  # the reply starts, and nothing more comes
        silent["end"] = "hang"
        script(silent)
        open_session_from_goal(session, "séries de Taylor")
        # A stop before the call has started only marks the turn: wait for the call.
        wait_page(
            session,
            "return document.querySelector('.turn-status')?.textContent === 'Pensando…';",
            "the running call",
        )
        own = session_of_screen(session)
        click(session, ".send-btn.stop")
        wait_idle(session, 1, "the stopped turn")
        messages = detail(own)["messages"]
        self.assertEqual(messages[-1]["body"], {"text": "(interrompido)"})

    def test_9_signed_out_behind_the_page_the_turn_shows_the_way_to_settings(self):
        session = self.session
        one("account_logout", {})
        page(
            session,
            "const box = document.querySelector('.answer-field');"
            " type(box, 'E a regra do produto?'); box.focus(); return 1;",
        )
        focus_page(session)
        frame_e2e.RIG.keys("Return")
        wait_page(
            session,
            "return document.querySelector('.turn-error .error-box')?.textContent === arguments[0];",
            "the error box",
            NO_ACCOUNT,
        )
        shot(session, "turn-error")
        self.assertTrue(page(session, 'return !!byText(".turn-error button", "Tentar de novo");'))
        wait_page(
            session,
            rig.clicked('byText(".turn-error button", "Abrir Configurações")'),
            "the button Abrir Configurações",
        )
        # The account tab asks the server for the account as it opens; signed out, the app
        # then trades the whole window for the log-in gate. Either way the tab was the account's.
        wait_page(
            session,
            "return !!document.querySelector('.acct-panel, .login-gate');",
            "the account tab",
        )
        self.assertEqual(
            page(session, "return localStorage.getItem('zw.settings.tab');"), '"account"'
        )
        wait_page(session, "return !!document.querySelector('.login-gate');", "the log-in gate")


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
