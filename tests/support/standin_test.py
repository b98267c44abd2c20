#!/usr/bin/env python3
"""The stand-in as the program meets it over HTTP: the demonstration tutor that answers model
calls no test scripted, the accounts a state file keeps across a restart, and the update
check answered with no update.

    python3 standin_test.py
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standin", "standin.py")
DEADLINE_S = 30
INTRODUCTION = "Eu sou o tutor de demonstração local do Nivora"
PASSWORD = "senha-boa-123"

# The reply grammar of the front end's parser (ui/TopBar/chat/reply.ts): a block, and what
# makes each tag's body count rather than vanish.
BLOCK = re.compile(r"```(zw-[a-z]+)[^\n]*\n([\s\S]*?)```")
PHASES = ("probe", "plan", "teach", "practice", "done")
KEEPS = {
    "zw-question": lambda b: isinstance(b.get("prompt"), str),
    "zw-plan": lambda b: isinstance(b.get("nodes"), list),
    "zw-learned": lambda b: isinstance(b.get("nodes"), list),
    "zw-phase": lambda b: b.get("phase") in PHASES,
    "zw-read": lambda b: any(isinstance(p, int) and p >= 1 for p in b.get("pages", [])),
}


def slugify(text):
    text = re.sub("[\u0300-\u036f]", "", unicodedata.normalize("NFKD", text.lower()))
    return re.sub("-$", "", re.sub("^-", "", re.sub("[^a-z0-9]+", "-", text)))


def blocks(reply):
    """[(tag, body)] of a reply; fails when the front end would drop a block or show one."""
    found = []
    for tag, raw in BLOCK.findall(reply):
        body = json.loads(raw)
        assert isinstance(body, dict) and KEEPS[tag](body), (tag, raw)
        found.append((tag, body))
    assert reply.count("```zw-") == len(found), reply
    return found


def wait_until(predicate, what):
    deadline = time.monotonic() + DEADLINE_S
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class StandIn:
    def __init__(self, *flags):
        self.folder = tempfile.mkdtemp(prefix="nivora-standin-test-")
        port_file = os.path.join(self.folder, "port")
        self.process = subprocess.Popen(
            [sys.executable, "-B", STANDIN, "--port-file", port_file, "--exit-with-stdin"]
            + list(flags),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        wait_until(lambda: os.path.exists(port_file), "the stand-in to listen")
        with open(port_file) as f:
            self.url = "http://127.0.0.1:%d" % int(f.read())

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(timeout=DEADLINE_S)
        self.process.stdout.close()
        shutil.rmtree(self.folder)

    def call(self, method, path, body=None, headers=None):
        """(status, body bytes)."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.url + path, data=data, method=method, headers=headers or {}
        )
        try:
            with urllib.request.urlopen(request, timeout=DEADLINE_S) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def json(self, method, path, body=None, headers=None):
        status, data = self.call(method, path, body, headers)
        return status, json.loads(data or b"null")

    def token(self, email="ana@example.com"):
        status, seeded = self.json(
            "POST",
            "/__standin/account/seed",
            {"email": email, "password": PASSWORD, "device": "linux"},
        )
        assert status == 200, seeded
        return seeded["token"]


def events_of(data):
    return [
        json.loads(line[6:]) for line in data.decode().splitlines() if line.startswith("data: ")
    ]


class DemoTutor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = StandIn()
        cls.key = cls.standin.token()

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()

    def stream(self, prompt, messages):
        """The raw event stream and the reply text of one model call."""
        body = {"model": "claude-haiku-5-5", "max_tokens": 8192, "stream": True}
        body.update(nivora_prompt=prompt, messages=messages)
        status, data = self.standin.call("POST", "/v1/messages", body, {"x-api-key": self.key})
        self.assertEqual(status, 200, data)
        events = events_of(data)
        texts = [e["delta"]["text"] for e in events if e["type"] == "content_block_delta"]
        self.assertEqual(events[-1], {"type": "message_stop"})
        self.assertGreater(events[0]["message"]["usage"]["input_tokens"], 0)
        self.assertGreater(events[-2]["usage"]["output_tokens"], 0)
        self.assertTrue(texts and all(0 < len(t) <= 24 for t in texts), texts)
        return data, "".join(texts)

    def lesson(self, goal, answers, document=None):
        """Replies of a whole session, the learner giving `answers` one per turn, with the
        messages built the way the program builds them: the context block last, page reads
        as learner messages of their own."""
        context = "\n\n".join(
            [
                "[app context]",
                "LEARNER GOAL\n" + goal,
                "CURRENT PHASE\nprobe",
                "KNOWLEDGE GRAPH (propositions the learner has already been taught)\n(empty)",
            ]
            + (
                ["SOURCE DOCUMENT\nTitle: %s (3 pages)\n\nOUTLINE\n(none)" % document["title"]]
                if document
                else []
            )
            + ["[end of app context]"]
        )
        messages = [
            {"role": "user", "content": [{"type": "text", "text": "Quero entender: " + goal}]}
        ]
        replies = []
        answers = list(answers)
        while True:
            sent = messages[:-1] + [
                {
                    "role": "user",
                    "content": messages[-1]["content"] + [{"type": "text", "text": context}],
                }
            ]
            _, reply = self.stream({"id": "tutor", "mode": "teach", "source": bool(document)}, sent)
            replies.append(reply)
            messages.append({"role": "assistant", "content": [{"type": "text", "text": reply}]})
            read = [b for t, b in blocks(reply) if t == "zw-read"]
            if read:
                text = '[source] Text of the requested pages of "%s":\n\n' % document["title"]
                text += "\n\n".join(
                    "[p. %d]\n%s" % (p, document["pages"][p - 1]) for p in read[0]["pages"]
                )
                messages.append({"role": "user", "content": [{"type": "text", "text": text}]})
                continue
            if not answers:
                return replies
            messages.append({"role": "user", "content": [{"type": "text", "text": answers.pop(0)}]})

    def test_a_lesson_probes_plans_teaches_asks_reacts_and_marks_ideas_learned(self):
        replies = self.lesson(
            "Teorema de Pitágoras",
            [
                "[answer] option 2\n[self-report] not graded\n[confidence] 50/100",
                "[answer] option 2\n[auto-graded] correct\n[confidence] 80/100",
                "[answer] option 1\n[auto-graded] incorrect (correct is option 2)",
                "Obrigada!",
            ],
        )
        tags = [[t for t, _ in blocks(r)] for r in replies]
        self.assertEqual(
            tags,
            [
                ["zw-phase", "zw-question"],
                ["zw-plan", "zw-phase", "zw-question"],
                ["zw-learned", "zw-plan", "zw-question"],
                ["zw-learned", "zw-plan", "zw-phase"],
                [],
            ],
        )
        # Only the first reply introduces the tutor, in one sentence.
        self.assertTrue(replies[0].startswith(INTRODUCTION), replies[0])
        self.assertEqual(replies[0].split("\n\n")[0].count("."), 1)
        self.assertFalse(any(INTRODUCTION in r for r in replies[1:]))

        probe = dict(blocks(replies[0]))["zw-question"]
        self.assertTrue(probe["survey"])
        self.assertNotIn("answer", probe)
        questions = [dict(blocks(r))["zw-question"] for r in replies[1:3]]
        for question in questions:
            self.assertEqual(question["kind"], "choice")
            self.assertIn(question["answer"], range(len(question["options"])))
        self.assertIn("$$", replies[1])  # the first step is taught with a formula
        self.assertEqual(dict(blocks(replies[1]))["zw-phase"]["phase"], "teach")
        self.assertEqual(dict(blocks(replies[3]))["zw-phase"]["phase"], "done")

        # Reactions follow the grading the program wrote into the learner's message.
        self.assertIn("certa", replies[2].split("\n\n")[0])
        self.assertIn("opção 2", replies[3].split("\n\n")[0])

        # Ideas keep their ids through the program's slugify, and premises name earlier ones.
        learned = [
            n for r in replies for t, b in blocks(r) if t == "zw-learned" for n in b["nodes"]
        ]
        ids = [slugify(n["id"]) for n in learned]
        self.assertEqual(ids, [n["id"] for n in learned])
        self.assertTrue(all(n["statement"] for n in learned))
        self.assertEqual(learned[0]["premises"], [])
        self.assertEqual(learned[1]["premises"], [ids[0]])
        self.assertTrue(ids[0].startswith("teorema-de-pitagoras-"))

        plans = [b for r in replies for t, b in blocks(r) if t == "zw-plan"]
        self.assertEqual(
            [[s["status"] for s in p["nodes"]] for p in plans],
            [["current", "todo", "todo"], ["done", "current", "todo"], ["done"] * 3],
        )

    def test_a_session_with_a_document_reads_its_first_pages_and_quotes_them(self):
        document = {
            "title": "Apostila",
            "pages": ["A derivada mede a taxa de variação. Mais texto.", "Página dois.", "Três."],
        }
        replies = self.lesson("derivadas", [], document)
        self.assertEqual(blocks(replies[0]), [("zw-read", {"pages": [1, 2]})])
        self.assertTrue(replies[0].startswith(INTRODUCTION))
        self.assertIn("“A derivada mede a taxa de variação.”", replies[1])
        self.assertNotIn(INTRODUCTION, replies[1])
        self.assertEqual([t for t, _ in blocks(replies[1])], ["zw-phase", "zw-question"])

    def test_the_same_conversation_gets_the_same_stream(self):
        messages = [
            {"role": "user", "content": [{"type": "text", "text": "Quero entender: ondas"}]}
        ]
        first, _ = self.stream({"id": "tutor"}, messages)
        second, _ = self.stream({"id": "tutor"}, messages)
        self.assertEqual(first, second)

    def test_a_review_is_asked_about_the_idea_and_graded_with_the_rating_line(self):
        card = (
            "Proposition: A luz muda de direção ao passar de um meio para outro.\nTopic: Refração"
        )
        _, question = self.stream({"id": "review-ask", "language": "auto"}, self.user(card))
        self.assertIn("Refração", question)
        self.assertFalse(question.startswith('"') or question.endswith('"'))
        cases = [
            ("the statement's words", "a luz muda de direção ao passar de meio", 4),
            ("some of them", "a luz muda", 3),
            ("one of them", "muda algo", 2),
            ("none", "não sei", 1),
            ("blank", "", 1),
        ]
        for name, answer, rating in cases:
            with self.subTest(name):
                text = "%s\n\nQuestion: %s\n\nLearner's answer: %s" % (card, question, answer)
                _, grade = self.stream({"id": "review-grade", "language": "auto"}, self.user(text))
                match = re.search(r"RATING:\s*([1-4])", grade, re.I)
                self.assertEqual(int(match.group(1)), rating, grade)
                self.assertTrue(grade[match.end() :].strip())

    def test_requests_it_cannot_read_still_get_a_first_reply(self):
        for name, messages in [
            ("no messages", None),
            ("messages not a list", "oi"),
            ("parts not text", [{"role": "user", "content": [{"type": "image"}]}]),
        ]:
            with self.subTest(name):
                _, reply = self.stream(None, messages)
                self.assertTrue(reply.startswith(INTRODUCTION))
                blocks(reply)

    def user(self, text):
        return [{"role": "user", "content": [{"type": "text", "text": text}]}]

    def test_a_scripted_stream_still_comes_first(self):
        scripted = 'data: {"type":"message_stop"}\n\n'
        status, _ = self.standin.json("POST", "/__standin/hosted/stream", {"body": scripted})
        self.assertEqual(status, 200)
        status, data = self.standin.call(
            "POST", "/v1/messages", {"messages": []}, {"x-api-key": self.key}
        )
        self.assertEqual(data.decode(), scripted)


class FixedReply(unittest.TestCase):
    def test_every_unscripted_call_gets_the_one_sentence(self):
        standin = StandIn("--fixed-reply")
        try:
            key = standin.token()
            for prompt in ({"id": "tutor"}, {"id": "review-grade"}):
                status, data = standin.call(
                    "POST", "/v1/messages", {"nivora_prompt": prompt}, {"x-api-key": key}
                )
                text = "".join(
                    e["delta"]["text"]
                    for e in events_of(data)
                    if e["type"] == "content_block_delta"
                )
                self.assertTrue(text.startswith("Olá! Eu sou o tutor de teste do Nivora."), text)
        finally:
            standin.stop()


class StateFile(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "state", "accounts.json")

    def tearDown(self):
        self.folder.cleanup()

    def sign_up(self, standin, email):
        status, _ = standin.json(
            "POST", "/auth/signup", {"email": email, "password": PASSWORD, "terms": "2026-01"}
        )
        self.assertEqual(status, 200)
        _, codes = standin.json("GET", "/__standin/codes")
        body = {"code": codes["codes"][email], "device": "linux pc", "email": email}
        status, verified = standin.json("POST", "/auth/verify", dict(body, password=None))
        self.assertEqual(status, 200, verified)
        return verified["token"]

    def test_a_restart_keeps_accounts_devices_and_sign_ins(self):
        first = StandIn("--state-file", self.path)
        try:
            token = self.sign_up(first, "bia@example.com")
            status, _ = first.json(
                "POST", "/auth/profile", {"name": "Bia"}, {"Authorization": "Bearer " + token}
            )
            self.assertEqual(status, 200)
        finally:
            first.stop()
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)

        second = StandIn("--state-file", self.path)
        try:
            bearer = {"Authorization": "Bearer " + token}
            self.assertEqual(
                second.json("GET", "/me", headers=bearer),
                (
                    200,
                    {
                        "email": "bia@example.com",
                        "models": ["claude-haiku-5-5", "claude-sonnet-5-5"],
                        "name": "Bia",
                    },
                ),
            )
            status, devices = second.json("GET", "/auth/devices", headers=bearer)
            self.assertEqual([d["device"] for d in devices["devices"]], ["linux pc"])
            status, _ = second.json(
                "POST",
                "/auth/login",
                {"device": "linux pc", "email": "bia@example.com", "password": PASSWORD},
            )
            self.assertEqual(status, 200)
            # The tutor accepts the kept token too.
            status, _ = second.call("GET", "/v1/models", headers={"x-api-key": token})
            self.assertEqual(status, 200)
            status, _ = second.json("POST", "/auth/logout", headers=bearer)
        finally:
            second.stop()

        third = StandIn("--state-file", self.path)
        try:
            status, _ = third.json("GET", "/me", headers=bearer)
            self.assertEqual(status, 401)  # the sign-out was kept as well
        finally:
            third.stop()

    def test_an_unreadable_file_is_kept_aside_and_the_start_is_empty(self):
        os.makedirs(os.path.dirname(self.path))
        with open(self.path, "w") as f:
            f.write('{"accounts": [')
        standin = StandIn("--state-file", self.path)
        try:
            status, _ = standin.json(
                "POST",
                "/auth/login",
                {"device": "d", "email": "bia@example.com", "password": PASSWORD},
            )
            self.assertEqual(status, 401)
        finally:
            standin.stop()
        with open(self.path + ".unreadable") as f:
            self.assertEqual(f.read(), '{"accounts": [')


class NoUpdate(unittest.TestCase):
    def test_the_manifest_says_no_update_until_a_scenario_names_a_status(self):
        standin = StandIn("--no-update")
        try:
            self.assertEqual(standin.call("GET", "/update/latest.json"), (204, b""))
            standin.json("POST", "/__standin/update/configure", {"version": "9.0.0"})
            self.assertEqual(standin.call("GET", "/update/latest.json")[0], 204)
            standin.json("POST", "/__standin/update/configure", {"manifest_status": 200})
            status, manifest = standin.json("GET", "/update/latest.json")
            self.assertEqual((status, manifest["version"]), (200, "0.2.0"))
        finally:
            standin.stop()


if __name__ == "__main__":
    unittest.main()
