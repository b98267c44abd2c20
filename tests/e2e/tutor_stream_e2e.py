"""End-to-end tests of the page's model-stream wrappers: its own llmStream and llmComplete
calling the real llm_stream, which talks to the stand-in's hosted service; and the reply
functions giving in the page what they give under Vitest.

    dbus-run-session -- python3 tutor_stream_e2e.py /path/to/build/nivora /path/to/build/nivora-headless

Exit code 77 (skipped) when the program was built without the front end.
"""

import json
import os
import sys
import unittest
import urllib.request


import frame_e2e
from frame_e2e import App, sign_in
import rig
from rig import invoke, run, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
NO_ACCOUNT = "Entre na sua conta Nivora em Configurações para o tutor responder."
REQUEST = {
    "provider_id": "nivora",
    "model": "claude-haiku-5-5",
    "messages": [{"role": "user", "content": [{"type": "text", "text": "Oi"}]}],
}

# Starts a stream in the page; its events and the "nivora-used" events gather in window.__log.
START = """
const z = window.__nivoraTutorTest;
window.__log = { events: [], used: 0 };
if (!window.__countUsed) {
  window.__countUsed = () => window.__log.used++;
  window.addEventListener("nivora-used", () => window.__countUsed());
}
window.__handle = z.llmStream(arguments[0], (event) => window.__log.events.push(event));
"""


def standin(path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(
        frame_e2e.STANDIN.url + path,
        data=data,
        method="GET" if body is None else "POST",
        headers={"content-type": "application/json"},
    )
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


def text_stream(texts, **extra):
    events = [
        {"type": "message_start", "message": {"usage": {"input_tokens": 12, "output_tokens": 1}}},
        {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
    ]
    events += [
        {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": text}}
        for text in texts
    ]
    events += [
        {
            "type": "message_delta",
            "delta": {"stop_reason": "end_turn"},
            "usage": {"output_tokens": 9},
        },
        {"type": "message_stop"},
    ]
    return {"events": events, **extra}


def wait_hook(session):
    # The page's core answers before the rest of the page's script has run.
    wait_until(lambda: session.execute("return !!window.__nivoraTutorTest"), what="the hook")


def log(session):
    return session.execute("return window.__log")


def ended(session):
    return any(e["type"] in ("done", "error") for e in log(session)["events"])


class Test1SignedIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sign_in()
        cls.app = App()
        cls.session = cls.app.__enter__()
        wait_hook(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_1_deltas_in_order_then_usage_then_done(self):
        standin("/__standin/hosted/stream", text_stream(["Olá, ", "mundo", "!"]))
        self.session.execute(START, REQUEST)
        wait_until(lambda: ended(self.session), what="the stream's end")
        got = log(self.session)
        self.assertEqual([e["type"] for e in got["events"]], ["delta"] * 3 + ["usage", "done"])
        self.assertEqual("".join(e.get("text", "") for e in got["events"]), "Olá, mundo!")
        wait_until(lambda: log(self.session)["used"] >= 1, what="the account-used event")
        self.assertEqual(log(self.session)["used"], 1)

    def test_2_complete_gives_text_and_last_usage(self):
        standin("/__standin/hosted/stream", text_stream(["a", "b"]))
        answer = run(
            self.session,
            "return await window.__nivoraTutorTest.llmComplete(arguments[0]);",
            REQUEST,
        )
        self.assertEqual(answer["ok"]["text"], "ab")
        self.assertEqual(answer["ok"]["usage"]["input"], 12)
        self.assertEqual(answer["ok"]["usage"]["output"], 9)

    def test_3_scripted_error_rejects_complete(self):
        standin(
            "/__standin/hosted/stream",
            {
                "events": [
                    {
                        "type": "error",
                        "error": {"type": "overloaded_error", "message": "Sobrecarregado"},
                    }
                ]
            },
        )
        answer = run(
            self.session,
            "return await window.__nivoraTutorTest.llmComplete(arguments[0]);",
            REQUEST,
        )
        self.assertEqual(answer, {"err": "Sobrecarregado"})

    def test_4_cancel_stops_a_slow_stream(self):
        before = len(standin("/__standin/hosted/streams")["streams"])
        standin(
            "/__standin/hosted/stream",
            text_stream([f"parte {i} " for i in range(40)], chunk_bytes=60, delay_ms=250),
        )
        self.session.execute(START, REQUEST)
        wait_until(
            lambda: any(e["type"] == "delta" for e in log(self.session)["events"]),
            what="the first delta",
        )
        # cancel() settles once llm_cancel has answered; nothing may arrive after that.
        run(self.session, "await window.__handle.cancel();")
        seen = len(log(self.session)["events"])
        streams = wait_until(
            lambda: [
                s
                for s in standin("/__standin/hosted/streams")["streams"][before:]
                if s["outcome"] != "running"
            ],
            what="the stand-in to see the stream end",
        )
        self.assertEqual(streams[0]["outcome"], "client_closed")
        # The script had far more to send than arrived; nothing more comes after the close.
        standin("/__standin/hosted/stream", text_stream(["x"]))
        self.assertIsNotNone(
            run(
                self.session,
                "return await window.__nivoraTutorTest.llmComplete(arguments[0]);",
                REQUEST,
            ).get("ok")
        )
        got = log(self.session)["events"]
        self.assertEqual(len(got), seen)
        self.assertLess(sum(e["type"] == "delta" for e in got), 40)

    def test_5_pure_functions_agree_with_vitest(self):
        rows = run(
            self.session,
            """
            const z = window.__nivoraTutorTest;
            return {
              slugs: ["Teorema de Pitágoras", "  Olá, Mundo!", "É!", "---", "ﬁ² Ação", "π"]
                .map(z.slugify),
              words: z.wordSet("Ação é a AÇÃO do Teorema, 42 e 123!"),
              survey: ["Você sabe o que é uma derivada?", "O que seu professor já viu?"].map(
                (prompt) => z.parseReply("```zw-question\\n" +
                  JSON.stringify({ prompt, options: ["a", "b", "c"], answer: 2 }) + "\\n```")[0]
                  .question),
            };
        """,
        )["ok"]
        self.assertEqual(
            rows["slugs"], ["teorema-de-pitagoras", "ola-mundo", "e", "", "fi2-acao", ""]
        )
        self.assertEqual(rows["words"], ["acao", "teorema", "123"])
        self.assertEqual(rows["survey"][0]["survey"], False)
        self.assertEqual(rows["survey"][0]["answer"], 2)
        self.assertEqual(rows["survey"][1]["survey"], True)
        self.assertNotIn("answer", rows["survey"][1])


class Test2SignedOut(unittest.TestCase):
    def test_one_error_event_and_no_account_event(self):
        frame_e2e.headless(("account_logout", {}))
        with App() as session:
            wait_hook(session)
            session.execute(START, REQUEST)
            wait_until(lambda: ended(session), what="the error event")
            # One more round trip through the bridge, so a late second event would be here.
            invoke(session, "account_get")
            got = log(session)
            self.assertEqual(got["events"], [{"type": "error", "message": NO_ACCOUNT}])
            self.assertEqual(got["used"], 0)


def prepare(rig_, arguments):
    frame_e2e.RIG = rig_
    frame_e2e.HEADLESS = os.path.abspath(arguments[1])
    frame_e2e.STANDIN = rig_.start_standin()


if __name__ == "__main__":
    sys.exit(rig.main("NIVORA NIVORA_HEADLESS [unittest args]", prepare))
