"""End-to-end tests of the knowledge-graph screen: the real window on a graph seeded through
the headless host, reached from the rail, with real clicks through the X server.

    dbus-run-session -- python3 graph_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end. With
NIVORA_E2E_SHOTS set to a folder, the steps leave screenshots there.
"""

import os
import sys
import unittest

import frame_e2e
from account_e2e import seed_study_area, shot
from frame_e2e import App, click, headless, screen_point, sign_in
import rig
from rig import wait_until

RAIL_GRAPH = ".rail-btn[aria-label='Grafo de conhecimento']"
SOLO = {
    "id": "lei-de-ohm",
    "label": "Lei de Ohm",
    "statement": "A corrente num resistor é a tensão dividida pela **resistência**.",
}


def ok(answer):
    if "ok" not in answer:
        raise AssertionError(f"a seeding call failed: {answer}")
    return answer["ok"]


def call(command, args):
    """One command in a run of its own: the host runs the lines of one run at the same time."""
    return ok(headless((command, args))[0])


def new_session(title, subject):
    session = call(
        "session_create", {"title": title, "goal": title, "mode": "teach", "docId": None}
    )
    call("session_set_subject", {"id": session["id"], "subject": subject})
    return session["id"]


def seed_tree(session_id, prefix, label, count):
    """`count` ideas of the session, each the premise of the three after it."""
    nodes = [
        {"id": f"{prefix}-{i}", "label": f"{label} {i}", "statement": f"Proposição {i}."}
        for i in range(count)
    ]
    edges = [{"src": f"{prefix}-{i // 3}", "dst": f"{prefix}-{i}"} for i in range(1, count)]
    call("graph_upsert", {"sessionId": session_id, "nodes": nodes, "edges": edges})


def open_graph(session):
    frame_e2e.wait_frame(session)
    click(session, RAIL_GRAPH)
    wait_until(
        lambda: session.execute("return !!document.querySelector('.graph-screen .graph-count')"),
        what="the graph screen",
    )


def counter(session):
    return session.execute("return document.querySelector('.graph-count').textContent")


def wait_settled(session):
    """The layout's loop has stopped: the picture holds still."""
    wait_until(
        lambda: session.execute(
            "return document.querySelector('.graph-canvas').getAttribute('aria-busy') === 'false'"
        ),
        what="the layout to settle",
    )


def card_state(session):
    return session.execute(
        """
        const card = document.querySelector(".graph-card");
        if (!card) return null;
        const text = (s) => card.querySelector(s)?.textContent ?? null;
        return {
          heading: text("h2"),
          statement: text(".graph-card-statement"),
          bold: text(".graph-card-statement strong"),
          memory: text(".graph-card-memory"),
          sessions: text(".graph-card-sessions"),
          buttons: [...card.querySelectorAll(".graph-card-actions button")].map(
            (b) => b.textContent.trim()),
        };
    """
    )


class Test1Graph(unittest.TestCase):
    """One learner's graph as it grows: empty, one idea, three, a thousand."""

    @classmethod
    def setUpClass(cls):
        sign_in()
        seed_study_area(RIG, RIG_APP)

    def test_1_an_empty_graph_says_so(self):
        with App() as session:
            open_graph(session)
            wait_until(
                lambda: session.execute(
                    "return document.querySelector('.graph-empty h2')?.textContent"
                )
                == "Ainda vazio",
                what="the empty state",
            )
            self.assertEqual(counter(session), "0 ideias · 0 ligações")
            self.assertIsNone(session.execute("return document.querySelector('.graph-legend')"))
            shot(session, "graph-empty")

    def test_2_a_click_on_the_idea_opens_its_card_and_review_is_one_step_away(self):
        physics = new_session("Circuitos elétricos", "Física")
        call("graph_upsert", {"sessionId": physics, "nodes": [SOLO], "edges": []})
        learned = "```zw-learned\n" + SOLO["id"] + "\n```"
        call("message_add", {"sessionId": physics, "role": "assistant", "body": {"text": learned}})
        with App() as session:
            open_graph(session)
            wait_until(lambda: counter(session) == "1 ideias · 0 ligações", what="one idea")
            wait_settled(session)
            x, y = screen_point(session, ".graph-canvas")
            RIG.pointer([("move", x, y), ("press",), ("release",)])
            card = wait_until(
                lambda: (c := card_state(session)) and c["memory"] and c, what="the idea's card"
            )
            due = rig.invoke(session, "node_detail", {"id": SOLO["id"]})["ok"]["card"]["due"]
            day = session.execute(
                "return new Intl.DateTimeFormat('pt-BR', {day: 'numeric', month: 'short'})"
                ".format(arguments[0])",
                due,
            )
            self.assertEqual(card["heading"], "Lei de Ohm")
            self.assertEqual(
                card["statement"].strip(),
                "A corrente num resistor é a tensão dividida pela resistência.",
            )
            self.assertEqual(card["bold"], "resistência")
            self.assertEqual(
                card["memory"],
                "Firme · 100% de chance de lembrar · próxima revisão em " + day,
            )
            self.assertEqual(card["sessions"], "Aprendida em Circuitos elétricos")
            self.assertEqual(card["buttons"], ["Revisar agora", "Ver a explicação"])
            shot(session, "graph-card")

            wait_until(
                lambda: session.execute(
                    rig.clicked(
                        '[...document.querySelectorAll(".graph-card-actions button")]'
                        '.find((b) => b.textContent.trim() === "Revisar agora")'
                    )
                ),
                what="the card's review button",
            )
            wait_until(
                lambda: session.execute(
                    "return document.querySelector(\".rail-btn[aria-label^='Revisar']\")"
                    ".classList.contains('active')"
                ),
                what="the review screen",
            )
            self.assertIsNone(session.execute("return document.querySelector('.graph-screen')"))
            # The review holds this one idea, not today's queue.
            wait_until(
                lambda: session.execute(
                    "return !!document.querySelector(\"[aria-label='Cartão 1 de 1']\")"
                ),
                what="the review of the one idea",
            )

    def test_3_three_ideas_with_a_dangling_link_and_two_subjects(self):
        algebra = new_session("Equações do primeiro grau", "Álgebra")
        (physics,) = [
            s["id"] for s in call("sessions_list", {}) if s["title"] == "Circuitos elétricos"
        ]
        call(
            "graph_upsert",
            {
                "sessionId": algebra,
                "nodes": [
                    {"id": "isolar-x", "label": "Isolar o x", "statement": "Some o oposto."},
                    {"id": "potencia", "label": "Potência", "statement": "P = V · I."},
                ],
                "edges": [
                    {"src": "lei-de-ohm", "dst": "potencia"},
                    {"src": "isolar-x", "dst": "ideia-apagada"},
                ],
            },
        )
        self.assertTrue(physics)
        with App() as session:
            open_graph(session)
            wait_until(lambda: counter(session) == "3 ideias · 2 ligações", what="three ideas")
            seen = session.execute(
                """
                const legend = document.querySelector(".graph-legend");
                const select = [...document.querySelectorAll(".graph-subject")]
                  .find((l) => l.textContent.startsWith("Matéria"))?.querySelector("select");
                return {
                  legend: legend.getAttribute("aria-label"),
                  classes: [...legend.querySelectorAll(".graph-legend-item")].map(
                    (i) => i.textContent),
                  subjects: select ? [...select.options].map((o) => o.text) : null,
                  placeholder: document.querySelector(".graph-search input").placeholder,
                };
            """
            )
            self.assertEqual(seen["legend"], "Legenda")
            self.assertEqual(seen["classes"], ["Firme", "Enfraquecendo", "Precisa revisar"])
            self.assertEqual(seen["subjects"], ["Todas as matérias", "Álgebra", "Física"])
            self.assertEqual(seen["placeholder"], "Destacar no grafo")
            wait_settled(session)
            shot(session, "graph-three")

    def test_4_a_thousand_ideas(self):
        (algebra,) = [
            s["id"] for s in call("sessions_list", {}) if s["title"] == "Equações do primeiro grau"
        ]
        seed_tree(algebra, "ideia", "Ideia", 997)
        with App() as session:
            open_graph(session)
            wait_until(
                lambda: counter(session) == "1000 ideias · 998 ligações", what="a thousand ideas"
            )
            wait_settled(session)
            shot(session, "graph-thousand")

    def test_5_four_thousand_ideas_settle_and_show(self):
        (algebra,) = [
            s["id"] for s in call("sessions_list", {}) if s["title"] == "Equações do primeiro grau"
        ]
        # Past 3,000 ideas the layout steps and the links and discs are painted in workers.
        seed_tree(algebra, "grande", "Grande", 3000)
        with App() as session:
            open_graph(session)
            wait_until(
                lambda: counter(session) == "4000 ideias · 3997 ligações",
                what="four thousand ideas",
            )
            wait_settled(session)
            # The still picture is the worker's, laid down by the page: something is on it.
            inked = session.execute(
                """
                const canvas = document.querySelector(".graph-canvas");
                const { data } = canvas.getContext("2d").getImageData(
                  0, 0, canvas.width, canvas.height);
                let inked = 0;
                for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked++;
                return inked;
            """
            )
            self.assertGreater(inked, 1000)
            shot(session, "graph-four-thousand")


RIG = None
RIG_APP = None


def prepare(rig_, arguments):
    global RIG, RIG_APP
    RIG = frame_e2e.RIG = rig_
    RIG_APP = arguments[0]
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    frame_e2e.STANDIN = rig_.start_standin()


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
