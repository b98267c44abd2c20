"""End-to-end tests of the review: the home screen's column of today, a review session with the
stand-in's scripted tutor, what it stores, and the daily reminder through a notification server
on the session bus. The real window, page and bridge.

    dbus-run-session -- python3 review_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end.
"""

import datetime
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import time
import unittest
import zoneinfo

import account_e2e
import drops
import frame_e2e
from frame_e2e import App, focus_page, headless, save_screenshot, sign_in
import rig
from rig import SUBPROCESS_TIMEOUT_S, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
DAY_MS = 86_400_000
BACK_MS = 259_200_000  # three days
REMINDER_WAIT_S = 75  # the first check comes 60 s after start
QUESTION = "O que acontece com a luz branca num prisma?"
SELF_REVIEW = " A revisão segue sem o tutor."
ZONE = None  # set by prepare: a zone where the local hour lies between 9 and 22


def text_events(text, output=7):
    return [
        {"type": "message_start", "message": {"usage": {"input_tokens": 40, "output_tokens": 1}}},
        {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
        {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}},
        {
            "type": "message_delta",
            "delta": {"stop_reason": "end_turn"},
            "usage": {"output_tokens": output},
        },
        {"type": "message_stop"},
    ]


def script_reply(text, **extra):
    frame_e2e.STANDIN.control("hosted/stream", {"events": text_events(text), **extra})


def database():
    return os.path.join(frame_e2e.data_home(), "app.nivora.desktop", "nivora.db")


def query(sql, *args):
    with sqlite3.connect(database()) as db:
        return db.execute(sql, args).fetchall()


def now_ms():
    return int(time.time() * 1000)


def fresh_idea(node_id):
    """A new data folder, signed in, with one idea of a session that was due three days ago."""
    frame_e2e.clear_data()
    account_e2e.seed_study_area(frame_e2e.RIG, frame_e2e.RIG.app_binary)
    sign_in()
    (created,) = headless(
        ("session_create", {"title": "Óptica", "goal": "luz", "mode": "teach", "docId": None})
    )
    session_id = created["ok"]["id"]
    node = {
        "id": node_id,
        "label": "Dispersão",
        "statement": "A luz branca se separa em cores num prisma.",
        "session_id": session_id,
        "created_at": now_ms(),
    }
    (upserted,) = headless(
        ("graph_upsert", {"sessionId": session_id, "nodes": [node], "edges": []})
    )
    assert "ok" in upserted, upserted
    with sqlite3.connect(database()) as db:
        db.execute(
            "UPDATE reviews SET last_review = last_review - ?1, due = due - ?1 WHERE node_id = ?2",
            (BACK_MS, node_id),
        )
    return session_id


def page_text(session, selector):
    return session.execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        selector,
    )


def wait_text(session, selector, expected):
    try:
        return wait_until(
            lambda: expected in (page_text(session, selector) or ""),
            what=f"{expected!r} in {selector}",
        )
    except AssertionError as failure:
        shown = page_text(session, ".stage")
        raise AssertionError(f"{failure}; the screen shows: {shown!r}") from None


def click(session, selector):
    """A real click on the element once it is there, scrolled into the window first."""
    wait_until(
        lambda: session.execute(
            "const el = document.querySelector(arguments[0]);"
            "el?.scrollIntoView({ block: 'center' }); return !!el;",
            selector,
        ),
        what=f"the element {selector}",
    )
    frame_e2e.click(session, selector)


def review_button(session):
    return session.execute(
        """
        const b = [...document.querySelectorAll("nav.rail > button")]
          .find((e) => (e.getAttribute("aria-label") || "").startsWith("Revisar"));
        return { label: b.getAttribute("aria-label"), badge: !!b.querySelector(".rail-badge") };
    """
    )


def type_keys(text):
    for char in text:
        frame_e2e.RIG.keys(char)


def watch_for(session, text):
    """Records in the page whether `text` ever shows, however briefly."""
    session.execute(
        """
        const text = arguments[0];
        window.__seen = window.__seen || {};
        window.__seen[text] = document.body.textContent.includes(text);
        new MutationObserver((_, observer) => {
          if (document.body.textContent.includes(text)) {
            window.__seen[text] = true;
            observer.disconnect();
          }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    """,
        text,
    )


def seen(session, text):
    return session.execute("return !!(window.__seen && window.__seen[arguments[0]]);", text)


class Test1ReviewWithTheTutor(unittest.TestCase):
    def test_a_due_idea_is_asked_graded_and_rescheduled(self):
        session_id = fresh_idea("dispersao")
        # Learner messages on three past days for the heat map, none yesterday: no streak yet.
        for days_back in (9, 9, 9, 12, 30):
            (added,) = headless(
                ("message_add", {"sessionId": session_id, "role": "user", "body": {"text": "oi"}})
            )
            with sqlite3.connect(database()) as db:
                db.execute(
                    "UPDATE messages SET created_at = created_at - ?1 WHERE id = ?2",
                    (days_back * DAY_MS, added["ok"]["id"]),
                )
        frame_e2e.STANDIN.control("requests/clear", {})
        # The question in curly quotes, a little slow so its wait shows; then the grade.
        script_reply(f"\u201c{QUESTION}\u201d", chunk_bytes=200, delay_ms=600)
        script_reply(
            "RATING: 3\n\nBom, é isso: cada cor se desvia de um jeito.",
            chunk_bytes=200,
            delay_ms=1500,
        )

        with App() as session:
            frame_e2e.wait_frame(session)
            wait_text(session, ".today-review", "1 ideia para revisar")
            self.assertIn("Leva poucos minutos.", page_text(session, ".today-review"))
            self.assertIn("0 dias seguidos", page_text(session, ".today-streak"))
            self.assertEqual(
                review_button(session), {"label": "Revisar (1 para hoje)", "badge": True}
            )
            self.assertTrue(session.execute("return !!document.querySelector('.heat-cell.l2');"))
            save_screenshot(session, "review-home-streak-0.png")

            click(session, ".today-review")
            wait_text(session, ".review-column", "Preparando a pergunta…")
            save_screenshot(session, "review-asking.png")
            wait_text(session, ".review-question", QUESTION)
            self.assertNotIn("\u201c", page_text(session, ".review-question"))
            self.assertEqual(page_text(session, ".review-progress"), "1 de 1")
            focus_page(session)
            wait_until(
                lambda: session.execute(
                    "return document.activeElement?.classList.contains('review-answer');"
                ),
                what="the answer box's focus",
            )
            type_keys("luz")
            wait_until(
                lambda: session.execute(
                    "return document.querySelector('.review-answer').value === 'luz';"
                ),
                what="the typed answer",
            )
            save_screenshot(session, "review-answering.png")
            watch_for(session, "Corrigindo…")
            frame_e2e.RIG.keys("Return")
            if "Corrigindo…" in (page_text(session, ".review-card") or ""):
                save_screenshot(session, "review-grading.png")
            wait_until(
                lambda: session.execute(
                    "return !!document.querySelector('.review-rating.suggested');"
                ),
                what="the graded card",
            )
            self.assertTrue(seen(session, "Corrigindo…"))
            ratings = session.execute(
                """
                return [...document.querySelectorAll(".review-rating")].map((b) => ({
                  label: b.querySelector("strong").textContent,
                  interval: b.querySelector(".review-interval").textContent,
                  suggested: b.classList.contains("suggested"),
                  badge: b.querySelector(".review-badge")?.textContent ?? null,
                }));
            """
            )
            self.assertEqual(
                ratings,
                [
                    {"label": "Errei", "interval": "amanhã", "suggested": False, "badge": None},
                    {"label": "Difícil", "interval": "5 dias", "suggested": False, "badge": None},
                    {"label": "Bom", "interval": "11 dias", "suggested": True, "badge": "sugestão"},
                    {"label": "Fácil", "interval": "4 semanas", "suggested": False, "badge": None},
                ],
            )
            save_screenshot(session, "review-graded.png")
            rated_after = now_ms()
            frame_e2e.RIG.keys("Return")
            wait_text(session, ".review-end h2", "Revisão de hoje concluída")
            rated_before = now_ms()
            self.assertTrue(
                page_text(session, ".review-end p").startswith(
                    "1 ideia revisada. A próxima revisão é em "
                )
            )
            save_screenshot(session, "review-end-today.png")

            click(session, ".review-end button")
            wait_text(session, ".today-review", "Revisão em dia")
            self.assertIn("Próxima em ", page_text(session, ".today-review"))
            wait_text(session, ".today-streak", "1 dia seguido")
            self.assertIn(
                "Hoje já conta. Volte amanhã para continuar.", page_text(session, ".today-streak")
            )
            wait_until(
                lambda: review_button(session) == {"label": "Revisar", "badge": False},
                what="the rail without a badge",
            )
            save_screenshot(session, "review-home-streak-1.png")

        logs = query("SELECT rating, at FROM review_log WHERE node_id = 'dispersao'")
        self.assertEqual([row[0] for row in logs], [3])
        self.assertTrue(rated_after <= logs[0][1] <= rated_before)
        ((stability, reps, due),) = query(
            "SELECT stability, reps, due FROM reviews WHERE node_id = 'dispersao'"
        )
        self.assertAlmostEqual(stability, 10.7389, delta=1e-2)
        self.assertEqual(reps, 1)
        self.assertLessEqual(abs(due - (logs[0][1] + 11 * DAY_MS)), 60_000)
        self.assertEqual(query("SELECT COUNT(*) FROM usage WHERE session_id IS NULL"), [(2,)])

        calls = [
            json.loads(r["body"])
            for r in frame_e2e.STANDIN.control("requests")["requests"]
            if r["path"] == "/v1/messages"
        ]
        self.assertEqual(
            [c["nivora_prompt"] for c in calls],
            [
                {"id": "review-ask", "language": "auto"},
                {"id": "review-grade", "language": "auto"},
            ],
        )
        self.assertEqual([c["max_tokens"] for c in calls], [2000, 3000])

    def test_a_failed_question_leaves_self_review_that_still_rates(self):
        fresh_idea("refracao")
        frame_e2e.STANDIN.control(
            "script",
            {
                "path": "/v1/messages",
                "method": "POST",
                "times": 1,
                "status": 500,
                "json": {"error": {"type": "api_error", "message": "Falha no servidor"}},
            },
        )
        with App() as session:
            frame_e2e.wait_frame(session)
            wait_text(session, ".today-review", "1 ideia para revisar")
            click(session, ".today-review")
            wait_until(
                lambda: (page_text(session, ".review-error") or "").endswith(SELF_REVIEW),
                what="the error line",
            )
            wait_text(session, ".review-card", "Mostrar a ideia")
            save_screenshot(session, "review-error.png")
            click(session, ".review-card .btn.primary")
            wait_until(
                lambda: session.execute(
                    "return document.querySelectorAll('.review-rating').length === 4;"
                ),
                what="the ratings",
            )
            self.assertFalse(
                session.execute("return !!document.querySelector('.review-rating.suggested');")
            )
            save_screenshot(session, "review-self-review.png")
            click(session, ".review-rating:nth-child(2)")
            wait_text(session, ".review-end h2", "Revisão de hoje concluída")
            # Nothing left: the rail's review opens the empty end view.
            click(session, 'nav.rail > button[aria-label^="Início"]')
            wait_text(session, ".today-review", "Revisão em dia")
            click(session, 'nav.rail > button[aria-label="Revisar"]')
            wait_text(session, ".review-end h2", "Nada para revisar agora")
            save_screenshot(session, "review-end-empty.png")
        self.assertEqual(query("SELECT rating FROM review_log WHERE node_id = 'refracao'"), [(2,)])


class Test2Reminder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_dunst(frame_e2e.RIG)

    def test_one_notification_in_the_background_and_the_day_marked(self):
        fresh_idea("cores")
        monitor_log = os.path.join(frame_e2e.RIG.root, "notify-monitor.log")
        monitor = frame_e2e.RIG._spawn(
            [
                "dbus-monitor",
                "--session",
                "interface='org.freedesktop.Notifications',member='Notify'",
            ],
            "notify-monitor.log",
        )
        wait_until(lambda: os.path.getsize(monitor_log) > 0, what="dbus-monitor")
        try:
            with App() as session:
                frame_e2e.wait_frame(session)
                # Another window takes the focus, as when the learner works elsewhere.
                holder = subprocess.Popen(
                    [
                        drops.gtk_python(),
                        os.path.join(HERE, "drag_source.py"),
                        "text",
                        "40",
                        "40",
                        "x",
                    ],
                    env=frame_e2e.RIG.env,
                    stdout=subprocess.PIPE,
                    text=True,
                )
                try:
                    self.assertTrue(holder.stdout.readline().startswith("ready"))
                    wait_until(
                        lambda: not session.execute("return document.hasFocus();"),
                        what="the other window's focus",
                    )
                    wait_until(
                        lambda: "member=Notify" in read(monitor_log),
                        timeout_s=REMINDER_WAIT_S,
                        what="a Notify call",
                    )
                    today = datetime.datetime.now(zoneinfo.ZoneInfo(ZONE)).strftime("%Y-%m-%d")
                    self.assertEqual(
                        session.execute("return localStorage.getItem('remind.last');"), today
                    )
                    text = read(monitor_log)
                    self.assertIn('string "1 ideia para revisar hoje"', text)
                    self.assertIn(
                        'string "Leva poucos minutos, e é revendo na hora certa que a ideia fica."',
                        text,
                    )
                finally:
                    holder.terminate()
                    holder.wait(timeout=SUBPROCESS_TIMEOUT_S)
            self.assertEqual(read(monitor_log).count("member=Notify"), 1)
        finally:
            monitor.terminate()
            monitor.wait(timeout=SUBPROCESS_TIMEOUT_S)


def read(path):
    with open(path, errors="replace") as text:
        return text.read()


def pick_zone():
    """A fixed-offset zone where it is now between 10 and 21 o'clock, clear of 9 and 22."""
    hour = datetime.datetime.now(datetime.timezone.utc).hour
    offset = (15 - hour + 12) % 24 - 12  # local = UTC + offset, in -12..11
    # Etc/GMT names count the other way round.
    return "Etc/UTC" if offset == 0 else f"Etc/GMT{'-' if offset > 0 else '+'}{abs(offset)}"


def prepare(rig_, arguments):
    global ZONE
    frame_e2e.RIG = rig_
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    frame_e2e.STANDIN = rig_.start_standin()
    ZONE = pick_zone()
    rig_.env["TZ"] = ZONE
    if not shutil.which("dunst"):
        raise RuntimeError("the reminder case needs dunst (scripts/install-deps)")


def start_dunst(rig_):
    """dunst on the rig's session bus and display, for the rest of the run."""
    rig_._spawn(["dunst"], "dunst.log")
    wait_until(
        lambda: "org.freedesktop.Notifications"
        in subprocess.run(
            [
                "dbus-send",
                "--session",
                "--print-reply",
                "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus.ListNames",
            ],
            env=rig_.env,
            capture_output=True,
            text=True,
            timeout=SUBPROCESS_TIMEOUT_S,
        ).stdout,
        what="dunst on the session bus",
    )


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
