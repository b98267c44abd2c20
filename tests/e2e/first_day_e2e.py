"""End to end: a learner's first day against the stand-in's demonstration tutor, with nothing
scripted. A goal opens a session whose tutor probes, plans, teaches, asks choice questions,
reacts to the picks and marks ideas learned; the graph holds them; days later the review asks
about each idea and the tutor grades the answers; About shows no update and no error, with the
update check pointed at the stand-in as scripts/run-with-standin points it. The real window,
page and back end.

    dbus-run-session -- python3 first_day_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end.
"""

import base64
import os
import sqlite3
import sys
import unittest

import frame_e2e
from frame_e2e import App, focus_page
import review_e2e
from review_e2e import BACK_MS, page_text, query, wait_text
import rig
from rig import wait_until
from tutor_turn_e2e import (
    detail,
    one,
    open_session_from_goal,
    page,
    session_of_screen,
    sign_in_with_tutor,
    wait_idle,
    wait_page,
)
import update_e2e
import window_e2e

GOAL = "Teorema de Pitágoras"
CENTRAL = "teorema-de-pitagoras-ideia-central"
EXAMPLE = "teorema-de-pitagoras-exemplo"
INTRODUCTION = "Eu sou o tutor de demonstração local do Nivora"


def pick(session, option):
    """Picks the pending question's option (1-based) with a real click and sends it."""
    selector = f".question.pending .q-option:nth-child({option})"

    def picked():
        return page(
            session,
            "return document.querySelector(arguments[0])?.classList.contains('selected');",
            selector,
        )

    # A click that a busy page placed elsewhere (the reply still laying out under the pointer)
    # goes again; picking an option twice picks it once.
    def attempt():
        if not picked():
            frame_e2e.click(session, selector)
        try:
            return wait_until(picked, timeout_s=window_e2e.LOST_CLICK_S, what="the picked option")
        except AssertionError:
            return False

    wait_until(attempt, what="the picked option")
    frame_e2e.click(session, ".answer-field")
    wait_page(
        session,
        "return document.activeElement === document.querySelector('.answer-field');",
        "the answer field's focus",
    )
    frame_e2e.RIG.keys("Return")


def type_words(text):
    for char in text:
        frame_e2e.RIG.keys("space" if char == " " else char)


def replies(session_id):
    return [m["body"]["text"] for m in detail(session_id)["messages"] if m["role"] == "assistant"]


class Test1FirstDay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sign_in_with_tutor({"area": "Matemática"})

    def test_1_a_lesson_from_probe_to_learned_ideas(self):
        with App() as session:
            wait_page(session, "return !!document.getElementById('goal-input');", "home")
            open_session_from_goal(session, GOAL)
            wait_idle(session, 1, "the probe")
            session_id = session_of_screen(session)
            self.assertTrue(replies(session_id)[0].startswith(INTRODUCTION))
            self.assertEqual(detail(session_id)["session"]["phase"], "probe")
            options = page(
                session,
                "return [...document.querySelectorAll('.question.pending .q-option')]"
                ".map((o) => o.textContent.trim());",
            )
            self.assertEqual(len(options), 3, options)

            pick(session, 2)  # "Já vi um pouco"
            wait_idle(session, 2, "the plan and the first step")
            stored = detail(session_id)["session"]
            self.assertEqual(stored["phase"], "teach")
            self.assertEqual(
                [s["status"] for s in stored["plan"]["nodes"]], ["current", "todo", "todo"]
            )
            self.assertEqual(
                page(session, "return document.querySelectorAll('.map-panel .plan-step').length;"),
                3,
            )
            # The first step's formula is drawn by the math renderer, not left as its source.
            wait_page(session, "return !!document.querySelector('.thread .katex');", "a formula")

            pick(session, 2)  # the right one
            wait_idle(session, 3, "the reaction to a right pick")
            self.assertIn("certa", replies(session_id)[2])
            self.assertEqual(
                [n["id"] for n in one("graph_get", {})["nodes"]],
                [CENTRAL],
            )

            pick(session, 1)  # a wrong one
            wait_idle(session, 4, "the reaction to a wrong pick and the end")
            self.assertIn("opção 2", replies(session_id)[3])
            self.assertEqual(detail(session_id)["session"]["phase"], "done")
            graph = one("graph_get", {})
            self.assertEqual({n["id"] for n in graph["nodes"]}, {CENTRAL, EXAMPLE})
            self.assertEqual([(e["src"], e["dst"]) for e in graph["edges"]], [(CENTRAL, EXAMPLE)])
            for width, height in ((1320, 860), (1000, 600)):
                session.set_window_rect(width=width, height=height)
                rig.wait_layout(session, width, height)
                frame_e2e.save_screenshot(session, f"first-day-{width}x{height}.png")
            picks = [m["body"].get("choice") for m in detail(session_id)["messages"][2::2]]
            self.assertEqual([p["correct"] for p in picks], [None, True, False])
            self.assertGreater(one("usage_summary", {"sessionId": session_id})["session_tokens"], 0)

    def test_2_days_later_the_tutor_asks_and_grades_each_review(self):
        with sqlite3.connect(review_e2e.database()) as db:
            db.execute(
                "UPDATE reviews SET last_review = last_review - ?1, due = due - ?1", (BACK_MS,)
            )
        with App() as session:
            frame_e2e.wait_frame(session)
            wait_text(session, ".today-review", "2 ideias para revisar")
            review_e2e.click(session, ".today-review")
            for _ in range(2):
                question = wait_until(
                    lambda: page_text(session, ".review-question"), what="the tutor's question"
                )
                self.assertIn("Com suas palavras", question)
                focus_page(session)
                wait_until(
                    lambda: session.execute(
                        "return document.activeElement?.classList.contains('review-answer');"
                    ),
                    what="the answer box's focus",
                )
                # The central idea answered with its own words, the example not at all.
                answer = (
                    "primeiro entende definicao dado pede" if "central" in question else "nao sei"
                )
                type_words(answer)
                wait_until(
                    lambda: session.execute(
                        "return document.querySelector('.review-answer').value === arguments[0];",
                        answer,
                    ),
                    what="the typed answer",
                )
                frame_e2e.RIG.keys("Return")
                wait_until(
                    lambda: session.execute(
                        "return !!document.querySelector('.review-rating.suggested');"
                    ),
                    what="the tutor's grade",
                )
                self.assertIsNone(page_text(session, ".review-error"))
                frame_e2e.RIG.keys("Return")  # takes the tutor's suggestion
                wait_until(
                    lambda: not session.execute(
                        "return !!document.querySelector('.review-rating.suggested');"
                    ),
                    what="the next card",
                )
            wait_text(session, ".review-end h2", "Revisão de hoje concluída")
        self.assertEqual(
            dict(query("SELECT node_id, rating FROM review_log")), {CENTRAL: 4, EXAMPLE: 1}
        )

    def test_3_about_says_the_version_is_the_newest(self):
        with App() as session:
            frame_e2e.wait_frame(session)
            update_e2e.open_about(session)
            wait_until(
                lambda: (update_e2e.about(session)["hint"] or "").startswith(
                    "Você está na versão mais nova."
                )
                or update_e2e.about(session)["hint"] == update_e2e.CHECK_FAILED,
                what="the update check's answer",
            )
            self.assertNotEqual(update_e2e.about(session)["hint"], update_e2e.CHECK_FAILED)
            self.assertFalse(session.execute("return !!document.querySelector('.acct-error');"))
        served = frame_e2e.STANDIN.control("state")["update"]["served"]
        self.assertGreater(served["manifest"], 0)


def prepare(rig_, arguments):
    frame_e2e.RIG = rig_
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    frame_e2e.STANDIN = rig_.start_standin(tutor=True)
    # What scripts/run-with-standin does: the update check asks the stand-in, which says there
    # is none (--no-update there; the same answer set here for this run).
    frame_e2e.STANDIN.control("update/configure", {"manifest_status": 204})
    with open(update_e2e.TEST_PUBLIC_KEY, "rb") as key:
        rig_.env["NIVORA_UPDATE_PUBKEY"] = base64.b64encode(key.read()).decode("ascii")
    rig_.env["NIVORA_UPDATE_ENDPOINT"] = frame_e2e.STANDIN.url + "/update/latest.json"


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
